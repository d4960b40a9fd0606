# Compiler settings shared by every target of ours: warnings as errors and the sanitizer build.

add_library(corvo_warnings INTERFACE)
target_compile_options(corvo_warnings INTERFACE -Wall -Wextra -Werror)
# g++ 12 at -O3 (Release) reports overlapping copies inside std::string concatenations it has inlined,
# at impossible sizes; later compilers no longer do. The benchmarks are built that way, so that one
# diagnostic stays off with those compilers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(corvo_warnings INTERFACE -Wno-restrict)
endif()

if(CORVO_SANITIZE)
    set(_san_flags -fsanitize=${CORVO_SANITIZE} -fno-omit-frame-pointer)
    if(CORVO_SANITIZE MATCHES "undefined")
        # No vptr check: system C++ libraries built without RTTI (JavaScriptCore) release objects through
        # the std::shared_ptr code our objects instantiate, and the check would take their objects for bad ones.
        list(APPEND _san_flags -fno-sanitize-recover=undefined -fno-sanitize=vptr)
        # A float converted to an integer type that cannot hold it is undefined too, but not part of
        # "undefined" in either compiler.
        list(APPEND _san_flags -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
    endif()
    # Line tables are all a sanitizer report needs: full debug info would double the compile time of
    # the heavier sources and triple the tree.
    list(APPEND _san_flags -g1)
    add_compile_options(${_san_flags})
    add_link_options(-fsanitize=${CORVO_SANITIZE})
endif()

# CORVO_TOOL_RUN: the command prefix for a program of ours that the build runs as a tool (the image
# generators). They are built like everything else, sanitizers included, but they are not code under
# test: the badges' text goes through pango and fontconfig, whose caches live until the process ends
# (the leak list) and whose own threads are not instrumented (the thread list), so a sanitizer report
# from those libraries must not stop the build.
set(CORVO_TOOL_RUN ${CMAKE_COMMAND} -E env
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/shell/tests/fontconfig.tsan.supp:print_suppressions=0")

# corvo_target(NAME): applies the project's warning set to one target and compiles its sources in
# batches (cmake/CorvoBatching.cmake) once its folder has added them all.
function(corvo_target name)
    target_link_libraries(${name} PRIVATE corvo_warnings)
    corvo_batch_sources_deferred(${name})
endfunction()

# corvo_output(NAME): puts a program or shared library into the common output folder.
function(corvo_output name)
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CORVO_OUTPUT_DIR}
        LIBRARY_OUTPUT_DIRECTORY ${CORVO_OUTPUT_DIR})
endfunction()

# corvo_loads_browser_engine(NAME): the program makes its browsers with the engine library it loads on
# first use (libcorvo_browser.so beside it): it exports what the engine uses of the layers below and keeps
# those parts linked.
function(corvo_loads_browser_engine name)
    target_link_options(${name} PRIVATE "LINKER:--dynamic-list=${CORVO_BROWSER_IMPORTS_LIST}"
        "${CORVO_BROWSER_IMPORTS_SCRIPT}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CORVO_BROWSER_IMPORTS_LIST}
        ${CORVO_BROWSER_IMPORTS_SCRIPT})
    add_dependencies(${name} corvo_browser corvo_browser_imports)
endfunction()

# The linker: lld where it is installed (it is listed among the packages), since linking the many test
# programs with the GNU linker is a large share of a build.
find_program(CORVO_LLD ld.lld)
if(CORVO_LLD)
    add_link_options(-fuse-ld=lld)
endif()
