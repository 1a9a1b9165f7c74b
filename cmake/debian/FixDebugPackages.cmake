# Run by cpack after it has built the packages (CPACK_POST_BUILD_SCRIPTS). CMake's debug packages
# (-dbgsym) list the staging folder's absolute paths in their md5sums and carry no copyright or
# changelog, which Debian's tools refuse. Each is rebuilt here as dh_strip makes them: md5sums of
# the packaged paths, and the documentation folder a link to the main package's.
set(debs "")
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(file MATCHES "-dbgsym_[^/]*\\.d?deb$")
    list(APPEND debs "${file}")
  endif()
endforeach()
if(NOT debs)
  file(GLOB debs "${CPACK_PACKAGE_DIRECTORY}/*-dbgsym_*.ddeb")
endif()
foreach(deb IN LISTS debs)
  execute_process(COMMAND dpkg-deb -f "${deb}" Package OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" main "${package}")
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${main}" "${tree}/usr/share/doc/${package}" SYMBOLIC)
  execute_process(COMMAND sh -c "find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums"
                  WORKING_DIRECTORY "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
