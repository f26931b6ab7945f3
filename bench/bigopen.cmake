tavolix_add_bench(bench_bigopen bench_bigopen.cpp)
target_link_libraries(bench_bigopen PRIVATE Qt6::Sql)
