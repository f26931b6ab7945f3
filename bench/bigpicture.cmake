tavolix_add_bench(bench_bigpicture bench_bigpicture.cpp)
# The other program of the drop: the drag source the drop tests use.
target_compile_definitions(bench_bigpicture PRIVATE TAVOLIX_DRAG_SOURCE="$<TARGET_FILE:tavolix_dragsource>")
add_dependencies(bench_bigpicture tavolix_dragsource)
