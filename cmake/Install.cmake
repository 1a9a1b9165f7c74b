# Installed layout and the Debian package.
#   bin/                                tfhost, tfsimulator
#   include/QVTaxFree.h
#   lib/<multiarch>/qvtaxfree/          the driver library with everything it loads from its own folder
#   lib/<multiarch>/pkgconfig/          qvtaxfree.pc
#   lib/<multiarch>/cmake/QVTaxFree/    find_package(QVTaxFree)
#   share/doc/qvtaxfree/                README and docs/
# The driver finds its helpers and stand-ins beside itself, so they share one private folder that
# is not on the loader's path: hosts load the library by its full path.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# lib/<multiarch> whatever the prefix (GNUInstallDirs adds the multiarch part only for /usr).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QV_INSTALL_ARCHLIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(QV_INSTALL_ARCHLIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(QV_INSTALL_PRIVATEDIR ${QV_INSTALL_ARCHLIBDIR}/qvtaxfree)
set(QV_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qvtaxfree)

install(TARGETS QVTF_VEZOVO_10 QVRP_GENERIC_10 QvReceiptPrinterManager
  LIBRARY DESTINATION ${QV_INSTALL_PRIVATEDIR} COMPONENT runtime)
install(TARGETS qvshopperform RUNTIME DESTINATION ${QV_INSTALL_PRIVATEDIR} COMPONENT runtime)

# tfhost loads QVTF_VEZOVO_10.so by name: beside itself in the build folder, through its run path
# once installed.
file(RELATIVE_PATH qv_bin_to_private /${CMAKE_INSTALL_BINDIR} /${QV_INSTALL_PRIVATEDIR})
set_target_properties(tfhost PROPERTIES INSTALL_RPATH "$ORIGIN/${qv_bin_to_private}")
install(TARGETS tfhost tfsimulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

install(FILES ${CMAKE_SOURCE_DIR}/include/QVTaxFree.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT runtime)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${QV_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${QV_INSTALL_DOCDIR} COMPONENT runtime)

# pkg-config and CMake package files find the header and the library relative to themselves, so an
# unpacked package works wherever it lies.
file(RELATIVE_PATH qv_pc_to_prefix /${QV_INSTALL_ARCHLIBDIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/qvtaxfree.pc.in ${CMAKE_BINARY_DIR}/qvtaxfree.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qvtaxfree.pc DESTINATION ${QV_INSTALL_ARCHLIBDIR}/pkgconfig COMPONENT runtime)

set(QV_CMAKE_CONFIG_DIR ${QV_INSTALL_ARCHLIBDIR}/cmake/QVTaxFree)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QVTaxFreeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QVTaxFreeConfig.cmake
  INSTALL_DESTINATION ${QV_CMAKE_CONFIG_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR QV_INSTALL_PRIVATEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QVTaxFreeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QVTaxFreeConfig.cmake ${CMAKE_BINARY_DIR}/QVTaxFreeConfigVersion.cmake
  DESTINATION ${QV_CMAKE_CONFIG_DIR} COMPONENT runtime)

# The Debian package: run-time dependencies computed by dpkg-shlibdeps from what the binaries link.
set(CPACK_PACKAGE_NAME qvtaxfree)
set(CPACK_PACKAGE_VENDOR "QVTaxFree")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tax-free (VAT refund) driver library for point-of-sale hosts")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QVTaxFree maintainers <qvtaxfree@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private folder is not a shared-library folder of the system: dpkg-shlibdeps must not look
# for a symbols file for our own libraries there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# The helper opens vouchers and shows the shopper page; these are used, not linked.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_GENERATOR DEB)
include(CPack)

# The package's own test (tests/package): builds the package and runs a session from it; and the
# documentation's examples (tests/docs).
# Sanitized libraries cannot be loaded by a plain host, so the examples run in the plain build.
if(QV_BUILD_TESTS)
  if(QV_SANITIZE STREQUAL "")
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/docs ${CMAKE_BINARY_DIR}/tests/docs)
  endif()
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/package ${CMAKE_BINARY_DIR}/tests/package)
endif()
