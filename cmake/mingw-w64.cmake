# Cross-builds JEX for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64, the posix
# threads variant, which the packer's std::thread needs):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake && cmake --build build-win
# Everything is linked statically, so jex.exe and jexpack.exe run with nothing beside them. The
# tests run through wine (cmake/windows.cmake).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(JEX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${JEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${JEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${JEX_MINGW_TRIPLET}-windres)

# Libraries and headers of the target come from the mingw sysroot only; programs run at build
# time come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${JEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthreads go into every program, so no mingw DLL is needed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config (libgcrypt) describes the mingw libraries only, for static linking with all they
# need (cmake/windows.cmake takes the static archives).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${JEX_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
