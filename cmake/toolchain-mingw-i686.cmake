# Cross build for 32-bit Windows with MinGW-w64 (i686, posix thread model), the platform of the
# point-of-sale hosts. Third-party code for the target comes from scripts/windows-deps.sh.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QV_MINGW_TRIPLET i686-w64-mingw32)
set(QV_WINDOWS_DEPS_DIR_NAME windows-deps)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
