# Test building blocks for every codec of the decoder library. Included by codecpack/CMakeLists.txt
# before the codec folders, so each folder's tests can call:
#
#   codecpack_add_fixture(<file> [DEPENDS <fixture file>...] COMMAND <tool> <args>... [COMMAND ...])
#       Makes one media fixture at build time in ${CODECPACK_FIXTURE_DIR} (the commands run there, so
#       plain file names work) with Debian's tools (ffmpeg, sox, flac, lame). Never commit media.
#   codecpack_add_test_suite(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds] [SHARDS n])
#       A GoogleTest binary that acts as the library's outside client: it loads libcodecpack.so with
#       dlopen (codecpack_testclient: CodecLibrary, DecoderSession) and may use testsupport's
#       MediaDemuxer, ReferenceDecoder and PcmComparison, and check decoded PCM against the recorded
#       digests (PcmHashes). Fixtures and the library are built first;
#       CODECPACK_FIXTURE_REL (relative to the build tree) is defined for the sources.

set(CODECPACK_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures/codecpack)
file(MAKE_DIRECTORY ${CODECPACK_FIXTURE_DIR})
add_custom_target(codecpack_fixtures)

# Quiet, deterministic forms of the tools for fixture commands.
set(CODECPACK_FFMPEG ffmpeg -nostdin -hide_banner -loglevel error -y)
set(CODECPACK_SOX sox -R -q)
set(CODECPACK_FLAC flac --silent --force)

function(codecpack_add_fixture file)
    set(deps)
    set(dep_targets)
    set(cmds)
    set(mode cmd)
    foreach(a IN LISTS ARGN)
        if(a STREQUAL "DEPENDS")
            set(mode dep)
        elseif(a STREQUAL "COMMAND")
            set(mode cmd)
            list(APPEND cmds COMMAND)
        elseif(mode STREQUAL "dep")
            list(APPEND deps ${CODECPACK_FIXTURE_DIR}/${a})
            string(MAKE_C_IDENTIFIER "${a}" dep_id)
            list(APPEND dep_targets codecpack_fixture_${dep_id})
        else()
            list(APPEND cmds "${a}")
        endif()
    endforeach()
    add_custom_command(OUTPUT ${CODECPACK_FIXTURE_DIR}/${file} ${cmds}
        DEPENDS ${deps}
        WORKING_DIRECTORY ${CODECPACK_FIXTURE_DIR}
        COMMENT "Making media fixture ${file}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER "${file}" id)
    add_custom_target(codecpack_fixture_${id} DEPENDS ${CODECPACK_FIXTURE_DIR}/${file})
    if(dep_targets)
        add_dependencies(codecpack_fixture_${id} ${dep_targets})
    endif()
    add_dependencies(codecpack_fixtures codecpack_fixture_${id})
endfunction()

# The client side of the library, shared by every codec's suite and by the benchmarks.
add_library(codecpack_testclient STATIC
    ${CMAKE_CURRENT_LIST_DIR}/support/CodecLibrary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/DecoderSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/PcmHashes.cpp)
target_include_directories(codecpack_testclient PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(codecpack_testclient PUBLIC
    CODECPACK_FIXTURE_REL="$<PATH:RELATIVE_PATH,${CODECPACK_FIXTURE_DIR},${CMAKE_BINARY_DIR}>"
    PRIVATE CODECPACK_LIBRARY_PATH_REL="$<PATH:RELATIVE_PATH,$<TARGET_FILE:codecpack>,${CMAKE_BINARY_DIR}>")
target_link_libraries(codecpack_testclient PUBLIC corvo_dl PRIVATE OpenSSL::Crypto PUBLIC corvo_test_paths)
corvo_target(codecpack_testclient)
add_dependencies(codecpack_testclient codecpack)

function(codecpack_add_test_suite name)
    cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
    set(options)
    if(ARG_TIMEOUT)
        list(APPEND options TIMEOUT ${ARG_TIMEOUT})
    endif()
    if(ARG_SHARDS)
        list(APPEND options SHARDS ${ARG_SHARDS})
    endif()
    corvo_add_test_suite(${name} SOURCES ${ARG_SOURCES}
        LIBS codecpack_testclient corvo_testsupport codecpack_common ${ARG_LIBS}
        LABELS codecpack ${ARG_LABELS} ${options})
    add_dependencies(${name} codecpack codecpack_fixtures)
endfunction()
