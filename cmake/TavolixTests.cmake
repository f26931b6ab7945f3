# tavolix_add_test(<name> SOURCES <files...> [GPU] [TIMEOUT <s>] [LABELS <labels...>])
#
# One executable per test file, linked against the library (never the program).
# Plain tests run on the offscreen platform; GPU tests need a real X server for
# Vulkan and OpenGL, so they run under Xvfb and carry the label "gpu".
find_package(PkgConfig REQUIRED)
# The tests under Xvfb ask the X server themselves whether a window manager
# owns the screen.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

function(tavolix_add_test name)
    cmake_parse_arguments(T "GPU" "TIMEOUT" "SOURCES;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # The limit only stops a test that hangs. A machine busy beside the tests
    # (a build, programs drawing) runs one several times slower than a quiet
    # one: a test of 60 s took 230 s there, mostly waiting for a core.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    if(TAVOLIX_SANITIZE)
        # Instrumented code with full allocation stacks runs several times slower.
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE tavolix_lib tavolix_common Qt6::Test)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_precompile_headers(${name} REUSE_FROM tavolix_testpch)
    # The generated moc unit of a test is empty: loading the precompiled
    # header into it would cost more than compiling it.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    set(env "QT_QPA_PLATFORM=offscreen" "TAVOLIX_RHI_API=null")
    set(labels ${T_LABELS})
    if(T_GPU)
        find_program(XVFB_RUN xvfb-run REQUIRED)
        if(TAVOLIX_SANITIZE)
            # TAVOLIX_GPU_TEST_PRELOAD (the sanitizer runtime first, then the
            # driver modules) keeps the drivers loaded until the leak check,
            # so its stacks name their frames. Only the test gets it, not the
            # X server or the script that starts it.
            add_test(NAME ${name}
                     COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x1080x24" sh -c
                             "LD_PRELOAD=\"$TAVOLIX_GPU_TEST_PRELOAD\" exec \"$0\" \"$@\""
                             $<TARGET_FILE:${name}>)
        else()
            add_test(NAME ${name}
                     COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:${name}>)
        endif()
        set(env "QT_QPA_PLATFORM=xcb")
        list(APPEND labels gpu)
        target_link_libraries(${name} PRIVATE PkgConfig::XCB)
    else()
        add_test(NAME ${name} COMMAND ${name})
        list(APPEND labels unit)
    endif()
    # Qt Test's own watchdog ends one test function after 300 s; on a busy
    # machine a function may take longer, and only the limit above may call
    # the test hung.
    math(EXPR function_ms "${T_TIMEOUT} * 1000")
    list(APPEND env "QTEST_FUNCTION_TIMEOUT=${function_ms}")
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${env}"
        TIMEOUT ${T_TIMEOUT}
        LABELS "${labels}")
    if(TAVOLIX_SANITIZE)
        # Leaks inside system libraries (fonts, GPU drivers) are not ours. The
        # defaults go first, so options given to ctest's caller win.
        set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
            "LSAN_OPTIONS=string_prepend:suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0:;UBSAN_OPTIONS=string_prepend:print_stacktrace=1:halt_on_error=1:")
    endif()
endfunction()
