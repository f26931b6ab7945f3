tavolix_add_bench(bench_clipboardwait bench_clipboardwait.cpp keyprobe.h)
# The other programs on the clipboard: the owner the paste tests use.
target_compile_definitions(bench_clipboardwait PRIVATE TAVOLIX_CLIPBOARD_OWNER="$<TARGET_FILE:tavolix_clipboardowner>")
target_link_libraries(bench_clipboardwait PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(bench_clipboardwait tavolix_clipboardowner)
