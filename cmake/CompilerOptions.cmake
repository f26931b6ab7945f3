# Flags every target of ours shares; linked PRIVATE so they never leak to Qt.
add_library(tavolix_common INTERFACE)
target_compile_options(tavolix_common INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-missing-field-initializers)
target_compile_definitions(tavolix_common INTERFACE
    QT_NO_FOREACH
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x060000)
if(DEFINED ENV{CI})
    target_compile_options(tavolix_common INTERFACE -Werror)
endif()

# lld links the test programs several times faster than the default linker.
find_program(LLD_LINKER ld.lld)
if(LLD_LINKER)
    target_link_options(tavolix_common INTERFACE -fuse-ld=lld)
endif()
