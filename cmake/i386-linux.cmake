# A 32-bit x86 build on a 64-bit Linux machine (Debian: g++-multilib), which proves the
# 64-bit file offsets on a 32-bit system:
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# GoogleTest is built from its sources for this build; the system's is 64-bit.
set(CR2TRIM_BUNDLED_GTEST ON CACHE BOOL "")
# Debian's libjpeg-turbo is 64-bit here: this test build checks previews by their
# JPEG structure alone, as the Windows build does.
set(CR2TRIM_JPEG_DECODER OFF CACHE BOOL "")
