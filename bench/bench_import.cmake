tavolix_add_bench(bench_import bench_import.cpp)
target_link_libraries(bench_import PRIVATE Qt6::Concurrent)
