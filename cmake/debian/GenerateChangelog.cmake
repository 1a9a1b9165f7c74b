# Writes the Debian changelog of the packages from the library's version history, so the package
# tells the same versions, dates and notes as the library's own VERSION answer.
#   cmake -DHISTORY=resources/VersionHistory.txt -DPACKAGE=qvtaxfree -DMAINTAINER="Name <mail>"
#         -DOUT=changelog -P GenerateChangelog.cmake
file(STRINGS "${HISTORY}" lines ENCODING UTF-8)
set(entries "")
set(version "")
macro(qv_flush_entry)
  if(NOT version STREQUAL "")
    string(REGEX MATCH "^([0-9][0-9])/([0-9][0-9])/([0-9][0-9][0-9][0-9])$" _ "${released}")
    # Noon UTC: the day is what the history knows; the weekday comes from the date itself.
    set(stamp "${CMAKE_MATCH_3}-${CMAKE_MATCH_2}-${CMAKE_MATCH_1}")
    execute_process(COMMAND date -u -R -d "${stamp} 12:00:00" OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${HISTORY}: release date '${released}' of ${version} does not read dd/mm/yyyy")
    endif()
    set(entry "${PACKAGE} (${version}) unstable; urgency=medium\n\n${notes}\n -- ${MAINTAINER}  ${date}\n")
    # Newest first.
    set(entries "${entry}\n${entries}")
  endif()
  set(notes "")
  set(released "")
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+=\\$VERSION=(.*)$")
    set(next "${CMAKE_MATCH_1}")
    qv_flush_entry()
    set(version "${next}")
  elseif(line MATCHES "^[0-9]+=\\$RELEASEDATE=(.*)$")
    set(released "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[0-9]+=\\$TEXT=(.*)$")
    string(APPEND notes "  * ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
qv_flush_entry()
string(REGEX REPLACE "\n$" "" entries "${entries}")
file(WRITE "${OUT}" "${entries}")
