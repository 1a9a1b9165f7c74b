# Fails unless the Windows DLL exports exactly the nine operation functions under their
# undecorated names (no "@12", no leading underscore, no string allocator) and imports only the
# system DLLs we choose (no C++ runtime, libgcc or winpthreads DLL: those are linked in).
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DLIB=QVTF_VEZOVO_10.dll -P CheckDllExports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIB}")
endif()

# The export directory's name table: "\t[   n] +base[   o] 0000 NAME" lines.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]*\\[[ 0-9]+\\][^\n]*\n)*)" table "${listing}")
set(exports_table "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[^\n]+" lines "${exports_table}")
set(exports "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.*\\] +" "" name "${line}")
  string(REGEX REPLACE "^[0-9a-fA-F]+ +" "" name "${name}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
set(expected CHECKSTATUS CLOSE ELIGIBILITY GETSUPPORT OPEN PRINT REPRINT VERSION VOID)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIB}:\n  ${exports}\nexpected exactly:\n  ${expected}")
endif()

# The name the export directory gives the module.
string(REGEX MATCH "\nName[ \t]+[0-9a-fA-F]+ ([^\n]+)" name_line "${listing}")
get_filename_component(file_name "${LIB}" NAME)
if(NOT CMAKE_MATCH_1 STREQUAL file_name)
  message(FATAL_ERROR "the export directory names the module \"${CMAKE_MATCH_1}\", not ${file_name}")
endif()

# Imported DLLs, compared without case.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${listing}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  list(APPEND imports "${dll}")
endforeach()
list(SORT imports)
set(required kernel32.dll msvcrt.dll oleaut32.dll)
set(allowed ${required} advapi32.dll bcrypt.dll crypt32.dll gdi32.dll mswsock.dll ole32.dll shell32.dll
    user32.dll winhttp.dll winspool.drv ws2_32.dll)
foreach(dll IN LISTS required)
  if(NOT dll IN_LIST imports)
    message(FATAL_ERROR "${LIB} does not import ${dll}; its imports: ${imports}")
  endif()
endforeach()
foreach(dll IN LISTS imports)
  if(NOT dll IN_LIST allowed)
    message(FATAL_ERROR "${LIB} imports ${dll}, which is not one of the system DLLs we use: ${allowed}")
  endif()
endforeach()
message(STATUS "exports of ${LIB}: ${exports}; imports: ${imports}")
