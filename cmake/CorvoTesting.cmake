# Test suites: one GoogleTest binary per library, one CTest entry per binary (or per shard of one).
find_package(GTest REQUIRED)

# A home of its own for every test run, so no test ever reads or writes the real user folders.
set(CORVO_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${CORVO_TEST_HOME})
# Display suites need a private runtime folder (0700), as a desktop session has.
file(MAKE_DIRECTORY ${CORVO_TEST_HOME}/runtime)
file(CHMOD ${CORVO_TEST_HOME}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/fonts.conf.in ${CORVO_TEST_HOME}/fonts.conf @ONLY)
set(CORVO_TEST_ENV
    "HOME=${CORVO_TEST_HOME}"
    "XDG_DATA_HOME=${CORVO_TEST_HOME}/data"
    "XDG_CONFIG_HOME=${CORVO_TEST_HOME}/config"
    "XDG_MUSIC_DIR=${CORVO_TEST_HOME}/Music"
    "XDG_CACHE_HOME=${CORVO_TEST_HOME}/cache"
    "CORVO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
    "CORVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    # No test plays to a sound device: the audio engine uses its clock-paced silent output.
    "TRILL_OUTPUT=silent"
    # The ANSI code page follows the locale's language: every run starts from the same one (a locale
    # naming no language, so page 936), whatever the developer's shell has.
    "--unset=LC_ALL"
    "LC_CTYPE=C.UTF-8"
    # Text measures alike everywhere: only the fonts the project installs.
    "FONTCONFIG_FILE=${CORVO_TEST_HOME}/fonts.conf"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
    # What the threaded pass (tsan.sh) runs with, plus the races inside uninstrumented libraries that
    # their own ordering rules out (tsan.supp says which and why).
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
# GLib's slice allocator hands a block freed on one thread to another through its per-thread magazines
# and a depot behind its own futex locks, which ThreadSanitizer does not see: a worker's pixbuf decode
# then seems to race with the main thread's text layout over a block they never hold at once. As plain
# malloc blocks, the tool sees every hand-over.
if(CORVO_SANITIZE MATCHES "thread")
    list(APPEND CORVO_TEST_ENV "G_SLICE=always-malloc")
endif()
# What display suites run with on top (each on an X server of its own, which sets DISPLAY).
set(CORVO_DISPLAY_TEST_ENV
    "GDK_BACKEND=x11"
    "NO_AT_BRIDGE=1"
    "GSETTINGS_BACKEND=memory"
    "G_SLICE=always-malloc"
    "XDG_RUNTIME_DIR=${CORVO_TEST_HOME}/runtime")

set(CORVO_OWN_DISPLAY ${CMAKE_CURRENT_LIST_DIR}/own-display.sh)

# corvo_test_program_links_as_needed(TARGET): the program loads only the shared libraries it calls into.
# The libraries a test links come with everything their link interface names (FFmpeg through the test
# helpers, GTK through the toolkit), and under the sanitizers the dynamic loader's work for each one is a
# good part of a start-up: it is paid by every suite and by every helper process a test starts again
# and again.
function(corvo_test_program_links_as_needed target)
    target_link_options(${target} PRIVATE LINKER:--as-needed)
endfunction()

# corvo_add_test_suite(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds] [SHARDS n] [ENV NAME=VALUE ...]
#                      [DISPLAY])
# One CTest entry per suite binary, named after it: all of its tests run in one process, so start-up
# under the sanitizers is paid once per binary, not once per test (`ctest -R NAME` runs the suite;
# `NAME --gtest_filter=...` runs single tests). SHARDS n splits a large binary into n entries,
# NAME.0 .. NAME.<n-1>, by GoogleTest's own sharding (GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX), so
# its tests spread over the cores; each shard is still one process. TIMEOUT is the time-out of one
# entry (one shard), default 600 s.
# DISPLAY: the suite needs an X display; it is labelled "display", each of its entries runs on a private
# X server (Xvfb) of its own, one display entry at a time. Every other suite runs with no display at all.
function(corvo_add_test_suite name)
    cmake_parse_arguments(ARG "DISPLAY" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    # The thread checker runs instrumented code several times slower than the address checker does
    # (the effects' whole-preset cases take minutes there), so a suite's bound grows with it.
    if(CORVO_SANITIZE MATCHES "thread")
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
    endif()
    if(NOT ARG_SHARDS)
        set(ARG_SHARDS 1)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock corvo_test_main Threads::Threads)
    corvo_target(${name})
    corvo_test_program_links_as_needed(${name})
    # g++ 12 at -O2 reports std::string and std::vector internals it has inlined into test bodies
    # (impossible sizes and offsets); later compilers no longer do. Optimised test builds (the
    # benchmarks' tree) would fail on them, so those two diagnostics stay off there.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${name} PRIVATE -Wno-restrict -Wno-free-nonheap-object)
    endif()
    # Test bodies gain nothing from -O2 under the sanitizers, yet the GoogleTest macros make it costly to
    # compile (-Og compiles them about a third faster than -O1); the code under test keeps its own level.
    if(CORVO_SANITIZE)
        target_compile_options(${name} PRIVATE -Og)
    endif()
    # No absolute path of the clone goes into a test object (the compiler cache could not share it
    # between clones): tests find both trees at run time (corvo::testpaths, TestPaths.h), and folders
    # below the build tree come as *_REL definitions, relative to it.
    # The environment goes in through `cmake -E env` in front of the test program: as a test property,
    # a list this long would be split into name/value pairs and push the labels and time-out out of place.
    set(_env ${CORVO_TEST_ENV} ${ARG_ENV})
    if(ARG_DISPLAY)
        list(APPEND _env ${CORVO_DISPLAY_TEST_ENV})
        list(APPEND ARG_LABELS display)
    else()
        # A headless suite must not find a display even when the developer's shell has one.
        set(_env "--unset=DISPLAY;--unset=WAYLAND_DISPLAY;${_env}")
    endif()
    # Also for running the suite by hand in the test environment:
    # `cmake -E env <this property> build-test/.../NAME --gtest_filter=...`.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${_env}")
    # The colours GoogleTest would choose for a terminal only clutter ctest's captured output.
    set(_args --gtest_color=no)
    # Each display entry gets an X server of its own (own-display.sh), so it needs no display from the
    # shell and runs beside the headless suites.
    set(_display)
    if(ARG_DISPLAY)
        set(_display ${CORVO_OWN_DISPLAY})
    endif()
    set(_tests)
    if(ARG_SHARDS EQUAL 1)
        add_test(NAME ${name} COMMAND ${_display} ${CMAKE_COMMAND} -E env ${_env} $<TARGET_FILE:${name}> ${_args})
        list(APPEND _tests ${name})
    else()
        math(EXPR _last "${ARG_SHARDS} - 1")
        foreach(i RANGE ${_last})
            add_test(NAME ${name}.${i} COMMAND ${_display} ${CMAKE_COMMAND} -E env ${_env}
                GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${i} $<TARGET_FILE:${name}> ${_args})
            list(APPEND _tests ${name}.${i})
        endforeach()
    endif()
    set_property(TEST ${_tests} PROPERTY TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        set_property(TEST ${_tests} PROPERTY LABELS ${ARG_LABELS})
    endif()
    # Display suites run one at a time: their cases wait for windows, paints and input within bounds, and
    # two of them side by side (each with its program, browser engine and window manager) leave each other
    # too little of a small machine. They are the longest chain of a run, so they start first (ctest starts
    # costlier entries first, and a fresh build tree has no timings of its own yet); the headless suites
    # take the other cores meanwhile.
    if(ARG_DISPLAY)
        set_property(TEST ${_tests} PROPERTY RESOURCE_LOCK corvo_display)
        set_property(TEST ${_tests} PROPERTY COST 1000)
    endif()
endfunction()
