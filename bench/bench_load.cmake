tavolix_add_bench(bench_load bench_load.cpp)
target_link_libraries(bench_load PRIVATE Qt6::Concurrent)
