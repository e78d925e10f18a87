# What `cmake --install` puts under the prefix: the three libraries with versioned sonames, the public headers,
# the example programs, a CMake package (find_package(Nyra CONFIG): Nyra::NyraLumoV73, Nyra::NyraSaver,
# Nyra::NyraSystem) and one pkg-config file per library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NYRA_LIBRARIES NyraLumoV73 NyraSaver NyraSystem)
set(NYRA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Nyra)

foreach(lib IN LISTS NYRA_LIBRARIES)
    # The build tree keeps the unversioned name beside the versioned ones, which is what the suites and the
    # example programs open by path.
    set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # The headers include each other as "nyra/<name>.h"; the programs the saver writes include
    # "NyraInterface.h", so a client sees both directories.
    target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                                                $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/nyra>)
endforeach()
install(TARGETS ${NYRA_LIBRARIES} EXPORT NyraTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/nyra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING
        PATTERN "*.h")

# The installed examples find the installed libraries by their default names.
set_target_properties(nyra_run nyra_system_report PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS nyra_run nyra_system_report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT NyraTargets NAMESPACE Nyra:: DESTINATION ${NYRA_INSTALL_CMAKEDIR} FILE NyraTargets.cmake)
set(_nyra_package ${PROJECT_BINARY_DIR}/package)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/NyraConfig.cmake.in ${_nyra_package}/NyraConfig.cmake
                              INSTALL_DESTINATION ${NYRA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${_nyra_package}/NyraConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${_nyra_package}/NyraConfig.cmake ${_nyra_package}/NyraConfigVersion.cmake
        DESTINATION ${NYRA_INSTALL_CMAKEDIR})

# One pkg-config module per library: nyra-lumo-v73, nyra-saver, nyra-system.
set(_nyra_pc_NyraLumoV73 nyra-lumo-v73 "Lumo backend of the Nyra API for the Kestrel DSP (architecture 73)")
set(_nyra_pc_NyraSaver nyra-saver "Nyra API backend that records the API calls as C source")
set(_nyra_pc_NyraSystem nyra-system "Nyra system library: reads context binaries and reports their graphs")
# The files name the prefix by their own place, so that a copy installed with `cmake --install --prefix` or
# moved afterwards stays right.
file(RELATIVE_PATH NYRA_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" NYRA_PC_PREFIX "${NYRA_PC_PREFIX}")
foreach(lib IN LISTS NYRA_LIBRARIES)
    list(GET _nyra_pc_${lib} 0 NYRA_PC_NAME)
    list(GET _nyra_pc_${lib} 1 NYRA_PC_DESCRIPTION)
    set(NYRA_PC_LIBRARY ${lib})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/nyra.pc.in ${_nyra_package}/${NYRA_PC_NAME}.pc @ONLY)
    install(FILES ${_nyra_package}/${NYRA_PC_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
