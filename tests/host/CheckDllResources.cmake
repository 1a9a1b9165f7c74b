# Fails unless the DLL carries its resources: the version resource with the library's version,
# the version history's string table and the logo bitmap byte for byte.
#   cmake -DLIB=QVTF_VEZOVO_10.dll -DLOGO=VezovoLogo.bmp -DVERSION=1.04 -P CheckDllResources.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${LIB}" dll HEX)
file(READ "${LOGO}" logo HEX)

# Resource texts are UTF-16LE: each ASCII character followed by a zero byte.
function(utf16_hex text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

foreach(text "VS_VERSION_INFO" "FileVersion" "${VERSION}" "OriginalFilename" "QVTF_VEZOVO_10.dll"
             "$VERSION=${VERSION}" "$APPDESCRIPTION=")
  utf16_hex("${text}" hex)
  string(FIND "${dll}" "${hex}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIB} lacks the resource text \"${text}\"")
  endif()
endforeach()
string(FIND "${dll}" "${logo}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${LIB} does not carry ${LOGO}")
endif()
message(STATUS "${LIB} carries its version resource, string table and logo")
