tavolix_add_bench(bench_sweep bench_sweep.cpp)
target_link_libraries(bench_sweep PRIVATE Qt6::Concurrent)
