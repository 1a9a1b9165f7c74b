#pragma once
// The tables generated at build time from resources/ (see resources/GenerateResources.cmake).
#include <cstddef>

// The version-history source: lines "<number>=<text>", '#' comments and blank lines ignored.
extern const char kQvStringTableSource[];

struct QvRawResource {
  const char* Name;  // nullptr ends the list
  const unsigned char* Data;
  std::size_t Size;
};
extern const QvRawResource kQvRawResources[];
