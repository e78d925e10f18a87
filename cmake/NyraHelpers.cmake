# Library membership is explicit: a shared library holds exactly the object libraries that name it with
# MEMBER_OF or that nyra_library_members() gives it. Nothing joins a library by being defined.

# A shared library whose exports are exactly the patterns of its exports list (see nyra_exports_files).
# Members are added afterwards, from the folders that define them.
function(nyra_shared_library name)
    cmake_parse_arguments(ARG "" "EXPORTS" "LINK" ${ARGN})
    nyra_exports_files(${name} ${ARG_EXPORTS})
    add_library(${name} SHARED)
    set_target_properties(${name} PROPERTIES NYRA_MEMBERS "" LINKER_LANGUAGE CXX)
    set(map ${NYRA_EXPORTS_DIR}/${name}.map)
    target_link_options(${name} PRIVATE -Wl,--version-script=${map} ${NYRA_NO_UNDEFINED})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# Adds object libraries to a shared library: their objects and their usage requirements. Object libraries
# that a member links are not members by that: each is named here or with MEMBER_OF.
function(nyra_library_members lib)
    foreach(obj IN LISTS ARGN)
        target_link_libraries(${lib} PRIVATE ${obj})
        set_property(TARGET ${lib} APPEND PROPERTY NYRA_MEMBERS ${obj})
    endforeach()
endfunction()

# One OBJECT library per subsystem, built from every source file of its folders.
# New files are picked up at build time, so adding a file needs no edit here.
function(nyra_object_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;INCLUDES;LINK;MEMBER_OF" ${ARGN})
    set(srcs)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
        list(APPEND srcs ${found})
    endforeach()
    add_library(${name} OBJECT ${srcs})
    target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
    if(ARG_LINK)
        target_link_libraries(${name} PUBLIC ${ARG_LINK})
    endif()
    foreach(lib IN LISTS ARG_MEMBER_OF)
        nyra_library_members(${lib} ${name})
    endforeach()
endfunction()

# Code that links the shared test build of the engine (tests, benchmarks, the demo maker; see the top-level
# CMakeLists.txt) is compiled with default visibility as that library is, so that an inline function's static
# object is one object in the program.
function(nyra_test_code target)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET default C_VISIBILITY_PRESET default
                                               VISIBILITY_INLINES_HIDDEN OFF)
    # Debug information stays in the objects' .dwo files instead of being copied into every link.
    target_compile_options(${target} PRIVATE -gsplit-dwarf)
endfunction()

# From one exports list, the linker's version script and the lists that tests/exports/check_exports.sh
# checks the built library against, all in NYRA_EXPORTS_DIR: <lib>.map, <lib>.allowed, <lib>.required.
#
# The list: one raw (mangled) symbol name or glob pattern (*, ?, [...]) per line; '#' starts a comment.
# A line that ends in the word "required" names a symbol that the library must define.
set(NYRA_EXPORTS_DIR ${CMAKE_BINARY_DIR}/exports)
function(nyra_exports_files lib list)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
    file(STRINGS ${list} lines)
    set(map "{\n  global:\n")
    set(allowed "")
    set(required "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "#.*" "" line "${line}")
        string(STRIP "${line}" line)
        if(line STREQUAL "")
            continue()
        endif()
        if(line MATCHES "^([^ \t]+)[ \t]+required$")
            set(line ${CMAKE_MATCH_1})
            string(APPEND required "${line}\n")
        elseif(NOT line MATCHES "^[^ \t]+$")
            message(FATAL_ERROR "${list}: one symbol or pattern per line: '${line}'")
        endif()
        string(APPEND map "    ${line};\n")
        # Glob to extended regex: the names hold no other regex characters.
        string(REPLACE "*" ".*" regex "${line}")
        string(REPLACE "?" "." regex "${regex}")
        string(APPEND allowed "${regex}\n")
    endforeach()
    string(APPEND map "  local: *;\n};\n")
    file(CONFIGURE OUTPUT ${NYRA_EXPORTS_DIR}/${lib}.map CONTENT "${map}" @ONLY)
    file(CONFIGURE OUTPUT ${NYRA_EXPORTS_DIR}/${lib}.allowed CONTENT "${allowed}" @ONLY)
    file(CONFIGURE OUTPUT ${NYRA_EXPORTS_DIR}/${lib}.required CONTENT "${required}" @ONLY)
endfunction()

# The unversioned name of a shared library in the build tree (lib<name>.so beside its versioned files), as a
# generator expression: what the suites open by path.
function(nyra_library_path out target)
    set(name "$<TARGET_FILE_PREFIX:${target}>$<TARGET_FILE_BASE_NAME:${target}>$<TARGET_FILE_SUFFIX:${target}>")
    set(${out} "$<TARGET_FILE_DIR:${target}>/${name}" PARENT_SCOPE)
endfunction()
