tavolix_add_bench(bench_items bench_items.cpp)
