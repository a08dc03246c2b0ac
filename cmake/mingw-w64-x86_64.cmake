# Cross-build for 64-bit Windows with Debian's mingw-w64 compilers.
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix-thread flavour of the compilers, because std::thread and
# std::mutex need it. Every library is linked statically, so the program
# imports system DLLs only. Libraries come from the mingw sysroot and from
# the prefix scripts/windows-deps.sh builds; programs the build runs come
# from the host, and Windows programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORALVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORALVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORALVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORALVANE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${CORALVANE_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CORALVANE_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# The dependency prefix: given by the caller, or the one the script would
# build from this tree. try_compile projects read the toolchain again, and
# find it in the environment.
if(NOT CORALVANE_WIN_DEPS_PREFIX)
  if(DEFINED ENV{CORALVANE_WIN_DEPS_PREFIX} AND NOT "$ENV{CORALVANE_WIN_DEPS_PREFIX}" STREQUAL "")
    set(CORALVANE_WIN_DEPS_PREFIX "$ENV{CORALVANE_WIN_DEPS_PREFIX}")
  else()
    execute_process(
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps.sh --prefix
      OUTPUT_VARIABLE CORALVANE_WIN_DEPS_PREFIX
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
set(ENV{CORALVANE_WIN_DEPS_PREFIX} "${CORALVANE_WIN_DEPS_PREFIX}")

set(CMAKE_FIND_ROOT_PATH /usr/${CORALVANE_MINGW_TRIPLET} ${CORALVANE_WIN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix and the sysroot only, never the host's files.
set(ENV{PKG_CONFIG_LIBDIR}
    "${CORALVANE_WIN_DEPS_PREFIX}/lib/pkgconfig:${CORALVANE_WIN_DEPS_PREFIX}/share/pkgconfig:/usr/${CORALVANE_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The sysroot also has import libraries (zlib's libz.dll.a): take the
# archives.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
