# Cross-compiling for macOS 11.0 and later on Linux, with zig as the compiler:
# it carries macOS's headers and system-library stubs, builds libc++ for the
# target and signs arm64 executables ad hoc. scripts/build-macos.sh sets the
# compiler and the libraries up and passes:
#   QV_MACOS_ARCH   arm64 or x86_64
#   QV_MACOS_CACHE  the folder with bin/<arch>-cc, bin/<arch>-c++ (zig for that
#                   target) and <arch>/, where the libraries built for it are
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20)  # Darwin 20 is macOS 11
set(CMAKE_SYSTEM_PROCESSOR ${QV_MACOS_ARCH})
# try_compile reads this file again in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_MACOS_ARCH QV_MACOS_CACHE)

set(CMAKE_C_COMPILER ${QV_MACOS_CACHE}/bin/${QV_MACOS_ARCH}-cc)
set(CMAKE_CXX_COMPILER ${QV_MACOS_CACHE}/bin/${QV_MACOS_ARCH}-c++)
# llvm-ar writes the BSD archive format that Mach-O linkers read.
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")

# Libraries and packages come only from the target's own folder, never from
# this machine's.
set(QV_MACOS_PREFIX ${QV_MACOS_CACHE}/${QV_MACOS_ARCH})
set(CMAKE_FIND_ROOT_PATH ${QV_MACOS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${QV_MACOS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${QV_MACOS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# libiconv.2.dylib is on every Mac but not among zig's stubs. The room after
# the load commands takes the code signature's, which zig writes only for
# arm64 and scripts/build-macos.sh adds to x86_64.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${CMAKE_CURRENT_LIST_DIR}/macos -Wl,-headerpad,0x400")
