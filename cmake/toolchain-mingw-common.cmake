# What both Windows cross builds share (MinGW-w64, posix thread model); the width's own toolchain
# file sets QV_MINGW_TRIPLET, CMAKE_SYSTEM_PROCESSOR and QV_WINDOWS_DEPS_DIR_NAME first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QV_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QV_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${QV_MINGW_TRIPLET}-dlltool CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${QV_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

# build/<deps dir> of this source tree unless told otherwise; try_compile projects get the
# same value.
if(NOT QV_WINDOWS_DEPS)
  get_filename_component(QV_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/${QV_WINDOWS_DEPS_DIR_NAME}" ABSOLUTE)
endif()
set(QV_WINDOWS_DEPS "${QV_WINDOWS_DEPS}" CACHE PATH "Third-party code built for the target (scripts/windows-deps.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_WINDOWS_DEPS)

# Libraries and packages only from the target's sysroot and the prepared folder; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLET} ${QV_WINDOWS_DEPS}/prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
