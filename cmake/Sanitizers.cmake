# TAVOLIX_SANITIZE: a comma- or semicolon-separated list of sanitizers
# ("address,undefined") for every target of ours. Use a build folder of its own
# (build-asan): the flags change every object file.
set(TAVOLIX_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")

if(TAVOLIX_SANITIZE)
    string(REPLACE ";" "," _tavolix_sanitizers "${TAVOLIX_SANITIZE}")
    # GCC leaves float-to-integer overflow out of "undefined"; clang has it in.
    if(_tavolix_sanitizers MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        string(APPEND _tavolix_sanitizers ",float-cast-overflow")
    endif()
    # Undefined behaviour stops the program, so a test run cannot pass over it.
    add_compile_options(-fsanitize=${_tavolix_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_tavolix_sanitizers})
    message(STATUS "Sanitizers: ${_tavolix_sanitizers}")
endif()
