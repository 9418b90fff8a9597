# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DWENDRAL_WINDOWS_DEPS=<prefix> ...
# <prefix> is the folder scripts/build-windows-deps fills (it prints it with --prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WENDRAL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${WENDRAL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WENDRAL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WENDRAL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${WENDRAL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${WENDRAL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependency prefix travels into try_compile projects too.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WENDRAL_WINDOWS_DEPS)
if(NOT WENDRAL_WINDOWS_DEPS AND DEFINED ENV{WENDRAL_WINDOWS_DEPS})
  set(WENDRAL_WINDOWS_DEPS $ENV{WENDRAL_WINDOWS_DEPS})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${WENDRAL_MINGW_TRIPLE} ${WENDRAL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: everything is linked into the one executable. (The platform files set
# the library suffixes after this file, so each search says so itself.)
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config reads only the cross-built prefix and the cross zlib, and gives the private flags a
# static link needs.
set(ENV{PKG_CONFIG_LIBDIR}
    "${WENDRAL_WINDOWS_DEPS}/lib/pkgconfig:${WENDRAL_WINDOWS_DEPS}/share/pkgconfig:/usr/${WENDRAL_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# Wine runs the test programs and the build-time tools, in the build's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
