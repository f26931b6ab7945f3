tavolix_add_bench(bench_pastelongtext bench_pastelongtext.cpp keyprobe.h)
# The other program on the clipboard: the owner the paste tests use.
target_compile_definitions(bench_pastelongtext PRIVATE TAVOLIX_CLIPBOARD_OWNER="$<TARGET_FILE:tavolix_clipboardowner>")
target_link_libraries(bench_pastelongtext PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(bench_pastelongtext tavolix_clipboardowner)
