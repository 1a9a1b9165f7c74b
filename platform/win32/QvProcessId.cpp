/*
 * Returns the running process's Windows id as an unsigned 32-bit number.
 */
#include "platform/QvProcessId.h"

#include <windows.h>

uint32_t QvCurrentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }
