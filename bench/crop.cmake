tavolix_add_bench(bench_crop bench_crop.cpp)
