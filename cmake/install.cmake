# What `cmake --install` puts in place: the public headers, the C interface
# libzelvan_orvale.so (versioned), the static C++ core with the static
# libraries it links, the `orvale` tool, a CMake package and a pkg-config
# file. The Python module is installed by pip (setup.py), not here.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVALE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zelvan_orvale)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zelvan_orvale DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS orvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# zelvan_orvale::zelvan_orvale, the C interface.
set_target_properties(zelvan_orvale_c PROPERTIES EXPORT_NAME zelvan_orvale)
install(TARGETS zelvan_orvale_c EXPORT zelvan_orvale
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zelvan_orvale NAMESPACE zelvan_orvale:: FILE zelvan_orvale-targets.cmake
  DESTINATION ${ORVALE_CMAKE_PACKAGE_DIR})

# zelvan_orvale::core, the C++ core, with the engines and text helpers it
# links (their headers stay private; only the archives are installed).
set_target_properties(zelvan_orvale_core PROPERTIES EXPORT_NAME core)
set_target_properties(orvale_text PROPERTIES EXPORT_NAME text)
set_target_properties(orvale_jinja PROPERTIES EXPORT_NAME jinja)
set_target_properties(orvale_liquid PROPERTIES EXPORT_NAME liquid)
install(TARGETS zelvan_orvale_core orvale_text orvale_jinja orvale_liquid EXPORT zelvan_orvale_core
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zelvan_orvale_core NAMESPACE zelvan_orvale:: FILE zelvan_orvale-core-targets.cmake
  DESTINATION ${ORVALE_CMAKE_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zelvan_orvale-config.cmake.in
  ${PROJECT_BINARY_DIR}/zelvan_orvale-config.cmake
  INSTALL_DESTINATION ${ORVALE_CMAKE_PACKAGE_DIR})
# The soname changes with the major version, and so does compatibility.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zelvan_orvale-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zelvan_orvale-config.cmake ${PROJECT_BINARY_DIR}/zelvan_orvale-config-version.cmake
  DESTINATION ${ORVALE_CMAKE_PACKAGE_DIR})

# The .pc file finds its prefix from where it lies (${pcfiledir}), so that it
# stays right for `cmake --install --prefix` and for a moved installation.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORVALE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ORVALE_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ORVALE_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(ORVALE_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(ORVALE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ORVALE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/zelvan_orvale.pc.in ${PROJECT_BINARY_DIR}/zelvan_orvale.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zelvan_orvale.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
