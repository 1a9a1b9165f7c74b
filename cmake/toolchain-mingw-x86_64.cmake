# Cross build for 64-bit Windows with MinGW-w64 (x86_64, posix thread model), for the 64-bit
# point-of-sale hosts, which cannot load a 32-bit DLL. Third-party code for the target comes from
# scripts/windows-deps.sh 64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QV_MINGW_TRIPLET x86_64-w64-mingw32)
set(QV_WINDOWS_DEPS_DIR_NAME windows64-deps)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
