# Installed layout and the Debian packages, split as distributions split a library:
#   qvtaxfree (runtime)        lib/<multiarch>/qvtaxfree/   the driver library and its shopper form helper
#                              share/doc/qvtaxfree/         README and docs/
#   qvtaxfree-dev (dev)        include/QVTaxFree.h, lib/<multiarch>/pkgconfig/qvtaxfree.pc,
#                              lib/<multiarch>/cmake/QVTaxFree/ (find_package(QVTaxFree))
#   qvtaxfree-tools (tools)    bin/tfhost, bin/tfsimulator and their manual pages,
#                              lib/<multiarch>/qvtaxfree-tools/   the stand-in printer libraries,
#                              share/qvtaxfree-tools/demo/        the demo's requests and session script
#   each with a -dbgsym package holding the debug information of its binaries.
# The driver finds its helper beside itself, so it lives in a private folder that is not on the
# loader's path: hosts load the library by its full path. The stand-ins stay out of that folder:
# there the driver would load them as the real printer libraries, and a store's text vouchers would
# go to files while PRINT reports success. Whoever wants them (tests, demos) puts their folder on
# LD_LIBRARY_PATH.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# lib/<multiarch> whatever the prefix (GNUInstallDirs adds the multiarch part only for /usr).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QV_INSTALL_ARCHLIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(QV_INSTALL_ARCHLIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(QV_INSTALL_PRIVATEDIR ${QV_INSTALL_ARCHLIBDIR}/qvtaxfree)
set(QV_INSTALL_STANDINDIR ${QV_INSTALL_ARCHLIBDIR}/qvtaxfree-tools)
set(QV_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qvtaxfree)
set(QV_INSTALL_DEMODIR ${CMAKE_INSTALL_DATAROOTDIR}/qvtaxfree-tools/demo)

# The package version is the library's own (1.04 as its VERSION export says, not the project's 1.4):
# the last $VERSION of the version history.
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/VersionHistory.txt qv_versions REGEX "=\\$VERSION=")
list(GET qv_versions -1 qv_last_version)
string(REGEX REPLACE "^.*=\\$VERSION=" "" QV_LIBRARY_VERSION "${qv_last_version}")
set(QV_PACKAGE_MAINTAINER "OMD Driver development team <qvtaxfree@omd-driver.dev>")

install(TARGETS QVTF_VEZOVO_10 LIBRARY DESTINATION ${QV_INSTALL_PRIVATEDIR} COMPONENT runtime)
install(TARGETS qvshopperform RUNTIME DESTINATION ${QV_INSTALL_PRIVATEDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${QV_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${QV_INSTALL_DOCDIR} COMPONENT runtime)

# tfhost loads QVTF_VEZOVO_10.so by name: beside itself in the build folder, through its run path
# once installed.
file(RELATIVE_PATH qv_bin_to_private /${CMAKE_INSTALL_BINDIR} /${QV_INSTALL_PRIVATEDIR})
set_target_properties(tfhost PROPERTIES INSTALL_RPATH "$ORIGIN/${qv_bin_to_private}")
install(TARGETS tfhost tfsimulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS QVRP_GENERIC_10 QvReceiptPrinterManager LIBRARY DESTINATION ${QV_INSTALL_STANDINDIR} COMPONENT tools)
install(FILES ${CMAKE_SOURCE_DIR}/demo/session.tfs DESTINATION ${QV_INSTALL_DEMODIR} COMPONENT tools)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/ DESTINATION ${QV_INSTALL_DEMODIR} COMPONENT tools
  FILES_MATCHING PATTERN "*.xml.in")

install(FILES ${CMAKE_SOURCE_DIR}/include/QVTaxFree.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# pkg-config and CMake package files find the header and the library relative to themselves, so an
# unpacked package works wherever it lies.
file(RELATIVE_PATH qv_pc_to_prefix /${QV_INSTALL_ARCHLIBDIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/qvtaxfree.pc.in ${CMAKE_BINARY_DIR}/qvtaxfree.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qvtaxfree.pc DESTINATION ${QV_INSTALL_ARCHLIBDIR}/pkgconfig COMPONENT dev)

set(QV_CMAKE_CONFIG_DIR ${QV_INSTALL_ARCHLIBDIR}/cmake/QVTaxFree)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QVTaxFreeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QVTaxFreeConfig.cmake
  INSTALL_DESTINATION ${QV_CMAKE_CONFIG_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR QV_INSTALL_PRIVATEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QVTaxFreeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QVTaxFreeConfig.cmake ${CMAKE_BINARY_DIR}/QVTaxFreeConfigVersion.cmake
  DESTINATION ${QV_CMAKE_CONFIG_DIR} COMPONENT dev)

# Every package carries the copyright and the changelog (made from the version history), gzipped
# as Debian wants them (-9, no time stamp), and the tools their manual pages.
set(qv_debian_dir ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${qv_debian_dir})
execute_process(COMMAND ${CMAKE_COMMAND} -DHISTORY=${CMAKE_SOURCE_DIR}/resources/VersionHistory.txt
                        -DPACKAGE=qvtaxfree "-DMAINTAINER=${QV_PACKAGE_MAINTAINER}" -DOUT=${qv_debian_dir}/changelog
                        -P ${CMAKE_SOURCE_DIR}/cmake/debian/GenerateChangelog.cmake
                COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/resources/VersionHistory.txt ${CMAKE_SOURCE_DIR}/cmake/debian/GenerateChangelog.cmake
  ${CMAKE_SOURCE_DIR}/tools/tfhost/tfhost.1 ${CMAKE_SOURCE_DIR}/tools/simulator/tfsimulator.1)
function(qv_gzip aSource aTarget)
  execute_process(COMMAND gzip -9nc ${aSource} OUTPUT_FILE ${aTarget} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
qv_gzip(${qv_debian_dir}/changelog ${qv_debian_dir}/changelog.gz)
qv_gzip(${CMAKE_SOURCE_DIR}/tools/tfhost/tfhost.1 ${qv_debian_dir}/tfhost.1.gz)
qv_gzip(${CMAKE_SOURCE_DIR}/tools/simulator/tfsimulator.1 ${qv_debian_dir}/tfsimulator.1.gz)
foreach(component_package runtime:qvtaxfree dev:qvtaxfree-dev tools:qvtaxfree-tools)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${qv_debian_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${qv_debian_dir}/tfhost.1.gz ${qv_debian_dir}/tfsimulator.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# The Debian packages: run-time dependencies computed by dpkg-shlibdeps from what the binaries link.
set(CPACK_PACKAGE_NAME qvtaxfree)
set(CPACK_PACKAGE_VENDOR "OMD Driver development team")
set(CPACK_PACKAGE_VERSION ${QV_LIBRARY_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The binaries are stripped; their debug information goes to a -dbgsym package each.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The private folders are not shared-library folders of the system: dpkg-shlibdeps must not look
# for a symbols file for our own libraries there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME qvtaxfree)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The helper opens vouchers and shows the shopper page; these are used, not linked.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "xdg-utils")
# Each description's first line is its synopsis (CPack would add CPACK_PACKAGE_DESCRIPTION_SUMMARY
# in front of it, so that is not set); lines stay under 80 columns.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "tax-free (VAT refund) driver library for point-of-sale hosts
The driver library QVTF_VEZOVO_10.so, which a point-of-sale host loads by its
full path and calls through its exports with XML requests, to check a sale for
a tax refund and to issue, reprint, void and check tax-free forms with the
VEZOVO service over a secure WebSocket. The package holds the library and its
shopper form helper, a browser window the shopper confirms the form in.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME qvtaxfree-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qvtaxfree (= ${QV_LIBRARY_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "tax-free driver library for point-of-sale hosts: development files
The header QVTaxFree.h with the exports' declarations and function-pointer
types, the pkg-config file qvtaxfree.pc and the CMake package QVTaxFree, which
give the header folder and the full path of the driver library for loading it
at run time.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qvtaxfree-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "qvtaxfree (= ${QV_LIBRARY_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tax-free driver library for point-of-sale hosts: trying and testing tools
tfhost calls the driver library's exports as a host does, one request file at
a time or a script of calls in one process. tfsimulator stands in for the
tax-free service on the loopback interface, with a self-signed certificate, a
shopper page and vouchers of its own. Also the stand-in receipt printer
libraries, which write text vouchers to files, and the demo's requests and
session script. Not for a store: use the real service and printers there.")

# CMake's debug packages are rebuilt with md5sums of their own paths and a documentation link.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/FixDebugPackages.cmake)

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
