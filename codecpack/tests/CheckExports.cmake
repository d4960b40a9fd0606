# Checks that the decoder library defines exactly the eight getters and the notice sink's setter in its
# dynamic symbol table.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected rbGetAACDecAPI rbGetALACDecAPI rbGetAMRDecAPI rbGetAPEDecAPI rbGetDTSDecAPI rbGetFLACDecAPI
    rbGetMP3DecAPI rbGetWMADecAPI rbSetDecNoticeSink)
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
