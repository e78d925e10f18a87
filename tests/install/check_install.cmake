# Installs the build into a fresh prefix, stripped as `make install` installs it, and builds clients against the
# installed copy, once through the CMake package and once through the pkg-config files, then runs them. The
# installed example programs must find the installed libraries by their default names.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DGENERATOR=... -DMAKE_PROGRAM=...
#       -DPKG_CONFIG=... -DDEMO_MAKER=... -DREADELF=... -P check_install.cmake

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER GENERATOR PKG_CONFIG DEMO_MAKER READELF)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not given")
    endif()
endforeach()

# Runs a command in WORK_DIR; its output goes to OUT_VAR when given. A failure stops the check with the
# command's output.
function(run)
    cmake_parse_arguments(ARG "" "OUT_VAR" "COMMAND" ${ARGN})
    execute_process(COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    if(NOT rc STREQUAL "0")
        string(REPLACE ";" " " line "${ARG_COMMAND}")
        message(FATAL_ERROR "${line}\nexited with ${rc}\n${out}${err}")
    endif()
    if(ARG_OUT_VAR)
        set(${ARG_OUT_VAR} "${out}" PARENT_SCOPE)
    endif()
endfunction()

# The output must hold the text.
function(expect out text what)
    string(FIND "${out}" "${text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${what}: no \"${text}\" in its output:\n${out}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --strip)
# The libraries' directory as the installed package and pkg-config files name it.
file(GLOB_RECURSE _config ${prefix}/*/NyraConfig.cmake)
if(NOT _config)
    message(FATAL_ERROR "no NyraConfig.cmake under ${prefix}")
endif()
file(GLOB_RECURSE _pc ${prefix}/*/nyra-lumo-v73.pc)
get_filename_component(pcdir ${_pc} DIRECTORY)
get_filename_component(libdir ${pcdir} DIRECTORY)
# Installed stripped, as `make install` installs them: no debug information and no symbol table beyond the
# dynamic one the loader reads.
foreach(file ${libdir}/libNyraLumoV73.so ${libdir}/libNyraSaver.so ${libdir}/libNyraSystem.so ${prefix}/bin/nyra_run
             ${prefix}/bin/nyra_system_report)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "${file} is not installed")
    endif()
    run(COMMAND ${READELF} -S -W ${file} OUT_VAR sections)
    foreach(section .debug_info .symtab)
        string(FIND "${sections}" " ${section} " at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "${file} is installed with its ${section} section: not stripped")
        endif()
    endforeach()
endforeach()

# The demo model, and the example client's arguments for it, as `make run` passes them.
set(demo ${WORK_DIR}/demo)
file(MAKE_DIRECTORY ${demo})
run(COMMAND ${DEMO_MAKER} ${demo})
file(READ ${demo}/demo_run.args demo_args)
separate_arguments(demo_args UNIX_COMMAND "${demo_args}")

# Every client of the installed libraries, given a name for the messages: the linked clients report the
# installed file their entry point lies in, the example client runs the demo model on the installed library.
function(run_clients how dir)
    foreach(lib LumoV73 Saver System)
        run(COMMAND ${dir}/client_${lib} OUT_VAR out)
        expect("${out}" "provider " "${how} client of Nyra${lib}")
        expect("${out}" "entry point in ${libdir}/libNyra${lib}.so" "${how} client of Nyra${lib}")
    endforeach()
    run(COMMAND ${dir}/nyra_run ${demo_args} --iterations 1 --lib ${libdir}/libNyraLumoV73.so OUT_VAR out)
    expect("${out}" "agreement:" "${how} example client")
endfunction()

# The installed programs, without a library path.
run(COMMAND ${prefix}/bin/nyra_system_report ${demo}/demo_context.bin OUT_VAR out)
expect("${out}" "graph demo_chain" "installed nyra_system_report")
run(COMMAND ${prefix}/bin/nyra_run ${demo_args} --iterations 1 OUT_VAR out)
expect("${out}" "agreement:" "installed nyra_run")

# Through the CMake package.
set(cmake_build ${WORK_DIR}/cmake-consumer)
set(generator_args -G ${GENERATOR})
if(MAKE_PROGRAM)
    list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${cmake_build} ${generator_args}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DNYRA_EXAMPLES_DIR=${SOURCE_DIR}/examples
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(COMMAND ${CMAKE_COMMAND} --build ${cmake_build})
run_clients("CMake-built" ${cmake_build})

# Through pkg-config, with only the installed files on its path.
set(ENV{PKG_CONFIG_PATH} ${pcdir})
set(pc_build ${WORK_DIR}/pkg-config-consumer)
file(MAKE_DIRECTORY ${pc_build})
run(COMMAND ${PKG_CONFIG} --cflags --libs nyra-lumo-v73 OUT_VAR flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(COMMAND ${C_COMPILER} -std=c11 -D_POSIX_C_SOURCE=200809L ${SOURCE_DIR}/examples/nyra_run.c ${flags} -ldl -lm
            -Wl,-rpath,${libdir} -o ${pc_build}/nyra_run)
foreach(lib LumoV73 Saver System)
    string(TOLOWER ${lib} module)
    string(REPLACE "v73" "-v73" module ${module})
    string(TOUPPER ${lib} upper)
    run(COMMAND ${PKG_CONFIG} --cflags --libs nyra-${module} OUT_VAR flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run(COMMAND ${C_COMPILER} -std=c11 -DCLIENT_OF_${upper} ${SOURCE_DIR}/tests/install/link_client.c ${flags} -ldl
                -Wl,-rpath,${libdir} -o ${pc_build}/client_${lib})
endforeach()
run_clients("pkg-config-built" ${pc_build})
message(STATUS "the installed copy in ${prefix} serves both kinds of client")
