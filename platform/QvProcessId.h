#pragma once
// The system's number of the calling process.
#include <cstdint>

uint32_t QvCurrentProcessId();
