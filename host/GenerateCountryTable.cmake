# Writes the country table rows (C++ initialisers) from Debian's iso-codes data, ordered by English
# short name with accented letters sorted as their base letter (Åland Islands after Afghanistan).
#   cmake -DINPUT=iso_3166-1.json -DOUTPUT=QvCountryTable.inc -P GenerateCountryTable.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "ISO 3166-1 data not found at ${INPUT} (install the Debian package iso-codes)")
endif()
file(READ "${INPUT}" json)
string(JSON count LENGTH "${json}" "3166-1")
math(EXPR last "${count} - 1")

# Sort key: base letters for the accented ones in the data, upper case, then a separator and the
# index so that equal keys stay distinct.
set(fold_from "Å" "Á" "À" "Â" "Ä" "Ã" "å" "á" "à" "â" "ä" "ã" "Ç" "ç" "É" "È" "Ê" "Ë" "é" "è" "ê" "ë"
              "Í" "Ì" "Î" "Ï" "í" "ì" "î" "ï" "Ñ" "ñ" "Ó" "Ò" "Ô" "Ö" "Õ" "ó" "ò" "ô" "ö" "õ"
              "Ú" "Ù" "Û" "Ü" "ú" "ù" "û" "ü" "Ý" "ý")
set(fold_to   "A" "A" "A" "A" "A" "A" "a" "a" "a" "a" "a" "a" "C" "c" "E" "E" "E" "E" "e" "e" "e" "e"
              "I" "I" "I" "I" "i" "i" "i" "i" "N" "n" "O" "O" "O" "O" "O" "o" "o" "o" "o" "o"
              "U" "U" "U" "U" "u" "u" "u" "u" "Y" "y")

set(keys "")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" "3166-1" ${i} "name")
  set(key "${name}")
  foreach(from to IN ZIP_LISTS fold_from fold_to)
    string(REPLACE "${from}" "${to}" key "${key}")
  endforeach()
  if(NOT key MATCHES "^[ -~]*$")
    message(FATAL_ERROR "No sort rule for a letter in the country name '${name}'")
  endif()
  string(TOUPPER "${key}" key)
  # ';' would split the list; no name has one, but keep the key safe.
  string(REPLACE ";" "," key "${key}")
  list(APPEND keys "${key}\t${i}")
endforeach()
list(SORT keys)

set(rows "")
foreach(entry IN LISTS keys)
  string(REGEX REPLACE "^.*\t" "" i "${entry}")
  string(JSON code2 GET "${json}" "3166-1" ${i} "alpha_2")
  string(JSON code3 GET "${json}" "3166-1" ${i} "alpha_3")
  string(JSON number GET "${json}" "3166-1" ${i} "numeric")
  string(JSON name GET "${json}" "3166-1" ${i} "name")
  string(REPLACE "\\" "\\\\" name "${name}")
  string(REPLACE "\"" "\\\"" name "${name}")
  string(APPEND rows "    {\"${code2}\", \"${code3}\", \"${number}\", \"${name}\"},\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n${rows}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
