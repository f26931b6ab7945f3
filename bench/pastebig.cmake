tavolix_add_bench(bench_pastebig bench_pastebig.cpp keyprobe.h)
target_link_libraries(bench_pastebig PRIVATE ${CMAKE_DL_LIBS})
