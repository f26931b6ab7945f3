# Two program processes saving one board at once, driven through the X server.
tavolix_add_bench(bench_sharedsave bench_sharedsave.cpp)
target_include_directories(bench_sharedsave PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_sharedsave PRIVATE TAVOLIX_PROGRAM="$<TARGET_FILE:tavolix>")
add_dependencies(bench_sharedsave tavolix)
