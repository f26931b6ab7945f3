tavolix_add_bench(bench_board bench_board.cpp)
target_link_libraries(bench_board PRIVATE Qt6::Concurrent)
