# Writes what a program that loads the browser engine library must offer it: the engine resolves the
# runtime's front, the window layer and the toolkit layer against the program that loads it, so that
# both share one copy of their state.
#   MODULE   the engine library
#   ARCHIVES the static libraries of those layers (;-separated)
#   NM       the nm program
#   LIST     output: a dynamic list of the symbols the program exports to the engine
#   SCRIPT   output: a linker script that keeps the parts defining them linked into the program
execute_process(COMMAND ${NM} -D ${MODULE} OUTPUT_VARIABLE _module RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
execute_process(COMMAND ${NM} -g --defined-only --format=posix ${ARCHIVES} OUTPUT_VARIABLE _archives
    RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${ARCHIVES}")
endif()

# Symbols the layers define (posix format: "name type value size"; member headers end with ":").
string(REGEX MATCHALL "(^|\n)[^ \n:]+ [A-Za-z]" _defs "${_archives}")
set(_defined "")
foreach(d ${_defs})
    string(STRIP "${d}" d)
    string(REGEX REPLACE " .*" "" d "${d}")
    list(APPEND _defined "${d}")
endforeach()
list(REMOVE_DUPLICATES _defined)

# The engine's undefined symbols (U, w) must come from the program; its weak and unique definitions
# (inline functions, their static locals, template statics) must be the program's copy where it has one.
string(REPLACE "\n" ";" _lines "${_module}")
set(_needed "")
set(_shared "")
foreach(line ${_lines})
    if(line MATCHES "^ *[0-9a-f]* *([UwWVu]) ([^ @]+)$")
        set(kind "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        list(APPEND _shared "${name}")
        if(kind STREQUAL "U" OR kind STREQUAL "w")
            list(APPEND _needed "${name}")
        endif()
    endif()
endforeach()

set(_export "${_shared}")
list(FILTER _export INCLUDE REGEX ".")
set(_list "{\n")
set(_script "")
foreach(name ${_export})
    list(FIND _defined "${name}" i)
    if(i GREATER -1)
        string(APPEND _list "  ${name};\n")
    endif()
endforeach()
foreach(name ${_needed})
    list(FIND _defined "${name}" i)
    if(i GREATER -1)
        string(APPEND _script "EXTERN(${name})\n")
    endif()
endforeach()
string(APPEND _list "};\n")
file(WRITE ${LIST}.tmp "${_list}")
file(WRITE ${SCRIPT}.tmp "${_script}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LIST}.tmp ${LIST})
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SCRIPT}.tmp ${SCRIPT})
