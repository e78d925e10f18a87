# cmake -DOPS_DIR=<ops folder> -DOUTPUT=<file> -P NyraOpFileList.cmake
#
# Writes the start-up walk's list of operator files: one KXN_OP_FILE_ENTRY("<path>") per source file under
# OPS_DIR, in sorted path order. Each file names itself, once, with KXN_OP_FILE("<path>", table) or
# KXN_OP_FILE_EMPTY("<path>"), where <path> is its path below OPS_DIR without ".cpp"; a file that does not
# is an error, so that no operator file can go unregistered.
file(GLOB_RECURSE sources RELATIVE ${OPS_DIR} ${OPS_DIR}/*.cpp)
list(SORT sources)
set(body "// Generated from the operator files' KXN_OP_FILE lines, in build order. Do not edit.\n")
set(errors "")
foreach(rel IN LISTS sources)
    string(REGEX REPLACE "\\.cpp$" "" path ${rel})
    file(STRINGS ${OPS_DIR}/${rel} lines REGEX "^[ \t]*KXN_OP_FILE(_EMPTY)?[ \t]*\\(")
    list(LENGTH lines n)
    if(NOT n EQUAL 1)
        string(APPEND errors "  ${rel}: ${n} KXN_OP_FILE lines; a file has exactly one\n")
        continue()
    endif()
    if(NOT lines MATCHES "^[ \t]*KXN_OP_FILE(_EMPTY)?[ \t]*\\([ \t]*\"([^\"]*)\"")
        string(APPEND errors "  ${rel}: KXN_OP_FILE's first argument is not a string\n")
        continue()
    endif()
    if(NOT CMAKE_MATCH_2 STREQUAL path)
        string(APPEND errors "  ${rel}: KXN_OP_FILE names \"${CMAKE_MATCH_2}\", the file is \"${path}\"\n")
        continue()
    endif()
    string(APPEND body "KXN_OP_FILE_ENTRY(\"${path}\")\n")
endforeach()
if(errors)
    message(FATAL_ERROR "operator files under ${OPS_DIR}:\n${errors}")
endif()
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${body}" @ONLY)
