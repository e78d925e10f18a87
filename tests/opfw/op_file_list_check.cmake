# cmake -DSCRIPT=<NyraOpFileList.cmake> -DWORK_DIR=<scratch folder> -P op_file_list_check.cmake
#
# The operator-file walk's refusal of ops/shared/ headers, on small trees written here: each case is a set of
# files and the shared headers the walk must name (none: the tree passes).
cmake_minimum_required(VERSION 3.25)

function(write_tree root)
    file(REMOVE_RECURSE ${root})
    # Every family folder holds one registered file, so that only the shared headers decide.
    foreach(family a b)
        file(WRITE ${root}/${family}/op.cpp "#include \"kxn/op_registration.h\"\nKXN_OP_FILE_EMPTY(\"${family}/op\")\n")
    endforeach()
    set(args "${ARGN}")
    while(args)
        list(POP_FRONT args path text)
        string(REPLACE "'" "\"" text "${text}")
        file(WRITE ${root}/${path} "${text}\n")
    endwhile()
endfunction()

set(failures "")
function(expect name refused)
    set(root ${WORK_DIR}/${name})
    execute_process(COMMAND ${CMAKE_COMMAND} -DOPS_DIR=${root} -DOUTPUT=${root}.inc -P ${SCRIPT}
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    foreach(h IN LISTS refused)
        if(NOT err MATCHES "shared/${h}:")
            string(APPEND failures "${name}: shared/${h} was not refused (exit ${rc}):\n${err}\n")
        endif()
    endforeach()
    if(NOT refused AND NOT rc EQUAL 0)
        string(APPEND failures "${name}: refused a tree that keeps the rule:\n${err}\n")
    endif()
    if(refused AND rc EQUAL 0)
        string(APPEND failures "${name}: the walk passed\n")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Two families include it: it stays.
write_tree(${WORK_DIR}/two a/x.cpp "#include 'two.h'\nKXN_OP_FILE_EMPTY('a/x')" b/y.h "#include 'two.h'" shared/two.h "")
expect(two "")
# One family, even from several of its files.
write_tree(${WORK_DIR}/one a/x.cpp "#include 'one.h'\nKXN_OP_FILE_EMPTY('a/x')" a/y.h "#  include \"one.h\""
           shared/one.h "")
expect(one "one.h")
# Included by nobody.
write_tree(${WORK_DIR}/none shared/none.h "")
expect(none "none.h")
# Reached through another shared header that two families include: used by both.
write_tree(${WORK_DIR}/through a/x.h "#include 'outer.h'" b/y.h "#include 'outer.h'" shared/outer.h
           "#include 'inner.h'" shared/inner.h "")
expect(through "")
# Reached only through a shared header of one family: both are that family's.
write_tree(${WORK_DIR}/chain a/x.h "#include 'outer.h'" b/y.h "#include 'two.h'" a/z.h "#include 'two.h'"
           shared/two.h "" shared/outer.h "#include 'inner.h'" shared/inner.h "")
expect(chain "outer.h;inner.h")
# A family header of the same name is what that family's include reaches.
write_tree(${WORK_DIR}/shadowed a/x.h "#include 'same.h'" b/y.h "#include 'same.h'" b/same.h "" shared/same.h "")
expect(shadowed "same.h")

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
