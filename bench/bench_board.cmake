tavolix_add_bench(bench_board bench_board.cpp)
