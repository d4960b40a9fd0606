# Batched compilation: several .cpp files of a target compiled as one translation unit, which saves
# parsing the same headers (the standard library, GoogleTest, the toolkit) once per file.
#
# CMake's own UNITY_BUILD is not used: its batch files #include the sources by absolute path, so a
# clone in another folder misses the compiler cache for every batch (ccache's base_dir rewrites the
# command line, not the contents of a file). Ours include each source by its path relative to the batch
# file, so every clone writes the same batches.

# A developer who wants one file compiled at a time (a single error, a single object to inspect) turns
# it off: `-DCORVO_BATCH_SOURCES=OFF`.
option(CORVO_BATCH_SOURCES "Compile the sources of a target in batches" ON)
set(CORVO_BATCH_SIZE 8 CACHE STRING "Default number of .cpp files in one batch")

# corvo_batch_sources(TARGET [BATCH_SIZE n] [EXCLUDE files...])
# Replaces TARGET's .cpp sources with generated batch files in its binary folder, each including up to
# n sources of one source folder, in name order: a new file moves only the files after it in its own
# folder, and a batch file is rewritten only when its contents change, so ninja rebuilds nothing else.
# Left out, and compiled alone: EXCLUDE files (paths relative to the target's folder or absolute),
# generated sources, sources with compile flags of their own (a batch has one set of flags), sources
# marked SKIP_UNITY_BUILD_INCLUSION, sources that include Xlib's headers, and a file alone in its folder
# (a batch of one gains nothing).
# A target with the property CORVO_NO_BATCH set keeps its sources as they are, and so does every target
# of a folder where the variable CORVO_NO_BATCH is true (set in a parent folder, it holds below it). Call it once every source
# is added (corvo_batch_sources_deferred does that at the end of the folder; corvo_target calls that for
# every target of ours).
function(corvo_batch_sources target)
    if(NOT CORVO_BATCH_SOURCES)
        return()
    endif()
    cmake_parse_arguments(ARG "" "BATCH_SIZE" "EXCLUDE" ${ARGN})
    if(NOT ARG_BATCH_SIZE)
        set(ARG_BATCH_SIZE ${CORVO_BATCH_SIZE})
    endif()
    get_target_property(_no_batch ${target} CORVO_NO_BATCH)
    if(_no_batch)
        return()
    endif()
    get_target_property(_batched ${target} CORVO_BATCHED)
    if(_batched)
        return()
    endif()
    get_target_property(_src_dir ${target} SOURCE_DIR)
    get_target_property(_bin_dir ${target} BINARY_DIR)
    get_target_property(_sources ${target} SOURCES)
    if(NOT _sources)
        return()
    endif()
    set(_exclude)
    foreach(f IN LISTS ARG_EXCLUDE)
        get_filename_component(f "${f}" ABSOLUTE BASE_DIR "${_src_dir}")
        list(APPEND _exclude "${f}")
    endforeach()

    set(_kept)
    set(_folders)
    foreach(s IN LISTS _sources)
        if(s MATCHES "\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx)$")
            list(APPEND _kept "${s}")
            continue()
        endif()
        get_filename_component(_abs "${s}" ABSOLUTE BASE_DIR "${_src_dir}")
        set(_alone FALSE)
        if(_abs IN_LIST _exclude)
            set(_alone TRUE)
        endif()
        foreach(p GENERATED SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS
                INCLUDE_DIRECTORIES COMPILE_FLAGS)
            get_source_file_property(_v "${s}" TARGET_DIRECTORY ${target} ${p})
            if(_v)
                set(_alone TRUE)
            endif()
        endforeach()
        # Xlib's headers define macros named Bool, None, Status, True and False, which break the headers
        # of any file after them in a batch: a source that includes them is compiled alone.
        if(NOT _alone)
            file(STRINGS "${_abs}" _x11 REGEX "^#include <X11/" LIMIT_COUNT 1)
            if(_x11)
                set(_alone TRUE)
            endif()
        endif()
        if(_alone)
            list(APPEND _kept "${s}")
            continue()
        endif()
        get_filename_component(_folder "${_abs}" DIRECTORY)
        string(MD5 _key "${_folder}")
        if(NOT _key IN_LIST _folders)
            list(APPEND _folders ${_key})
            set(_files_${_key})
            set(_dir_${_key} "${_folder}")
        endif()
        list(APPEND _files_${_key} "${_abs}")
    endforeach()

    set(_batch_dir "${_bin_dir}/CMakeFiles/${target}.batches")
    set(_batches)
    foreach(key IN LISTS _folders)
        list(REMOVE_DUPLICATES _files_${key})
        list(SORT _files_${key})
        # Named after the folder relative to the target's own, so the names say where the files are.
        file(RELATIVE_PATH _name "${_src_dir}" "${_dir_${key}}")
        if(_name STREQUAL "")
            set(_name "here")
        endif()
        string(MAKE_C_IDENTIFIER "${_name}" _name)
        list(LENGTH _files_${key} _total)
        if(_total EQUAL 1)
            list(APPEND _kept ${_files_${key}})
            continue()
        endif()
        set(_n 0)
        set(_count 0)
        set(_content "")
        set(_i 0)
        foreach(f IN LISTS _files_${key})
            file(RELATIVE_PATH _rel "${_batch_dir}" "${f}")
            string(APPEND _content "#include \"${_rel}\"\n")
            math(EXPR _count "${_count} + 1")
            math(EXPR _i "${_i} + 1")
            if(_count EQUAL ARG_BATCH_SIZE OR _i EQUAL _total)
                set(_file "${_batch_dir}/${_name}_${_n}.cpp")
                # file(CONFIGURE) leaves a file whose contents are unchanged untouched.
                file(CONFIGURE OUTPUT "${_file}"
                    CONTENT "// Generated: compiles these sources of ${target} as one unit.\n${_content}" @ONLY)
                list(APPEND _batches "${_file}")
                math(EXPR _n "${_n} + 1")
                set(_count 0)
                set(_content "")
            endif()
        endforeach()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${_kept} ${_batches})
    set_property(TARGET ${target} PROPERTY CORVO_BATCHED TRUE)
    # The batch files include the sources: a change to a source rebuilds its batch through the
    # compiler's dependency file, as a header change does.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND _batches)
        # A test fixture derived from a helper type in an anonymous namespace of the same file is fine
        # alone, but inside a batch g++ sees the fixture's class and the helper in "different" units
        # and warns (-Wsubobject-linkage); the types never leave the batch, so the warning says nothing.
        set_source_files_properties(${_batches} TARGET_DIRECTORY ${target} PROPERTIES
            COMPILE_OPTIONS -Wno-subobject-linkage)
    endif()
endfunction()

# corvo_batch_sources_deferred(TARGET [options]): corvo_batch_sources at the end of the current folder's
# CMakeLists, once the folder has added all its sources to the target (target_sources after creating it).
function(corvo_batch_sources_deferred target)
    if(NOT CORVO_BATCH_SOURCES OR CORVO_NO_BATCH)
        return()
    endif()
    cmake_language(EVAL CODE "cmake_language(DEFER CALL corvo_batch_sources ${target} ${ARGN})")
endfunction()
