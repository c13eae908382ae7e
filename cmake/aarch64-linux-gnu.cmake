# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu (./build.sh aarch64).
# Libraries are found in the multiarch folders of the target (/usr/lib/aarch64-linux-gnu); the
# build-time generators are built for the build machine (cmake/VekGenerators.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
