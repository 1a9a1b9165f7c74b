/*
 * Reports the calling process's ID from getpid as an unsigned 32-bit number.
 */
#include "platform/QvProcessId.h"

#include <unistd.h>

uint32_t QvCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }
