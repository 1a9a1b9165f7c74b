# Build-time generator: turns the version history and the raw-data files into one C++ source.
#   cmake -DSTRINGS_FILE=<txt> -DRAW_LIST_FILE=<list> -DOUT=<cpp> -P GenerateResources.cmake
# The raw list has one "<NAME> <path>" per line.
file(READ "${STRINGS_FILE}" strings_text)
string(FIND "${strings_text}" ")qvres\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${STRINGS_FILE} contains the literal delimiter )qvres\"")
endif()

set(out "// Generated from resources/ at build time: do not edit.\n")
string(APPEND out "#include \"platform/posix/QvResourceTables.h\"\n\n")
string(APPEND out "extern const char kQvStringTableSource[] = R\"qvres(${strings_text})qvres\";\n\n")

set(entries "")
set(index 0)
if(EXISTS "${RAW_LIST_FILE}")
  file(STRINGS "${RAW_LIST_FILE}" raw_lines)
  foreach(line IN LISTS raw_lines)
    if(line MATCHES "^([A-Za-z0-9_]+) (.+)$")
      set(name "${CMAKE_MATCH_1}")
      file(READ "${CMAKE_MATCH_2}" hex HEX)
      string(LENGTH "${hex}" hex_len)
      math(EXPR size "${hex_len} / 2")
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      string(APPEND out "static const unsigned char kRaw${index}[] = {${bytes}0};\n")
      string(APPEND entries "    {\"${name}\", kRaw${index}, ${size}},\n")
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
endif()
string(APPEND out "\nextern const QvRawResource kQvRawResources[] = {\n${entries}    {nullptr, nullptr, 0},\n};\n")

# Rewrite only on change, so an unchanged history rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT "${old}" STREQUAL "${out}")
  file(WRITE "${OUT}" "${out}")
endif()
