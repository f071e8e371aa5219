# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers (the
# "posix" thread model, whose runtime is linked in below) and runs what CTest
# runs through Wine:
#
#   cmake --preset windows && cmake --build --preset windows && ctest --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MELDOTUB_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MELDOTUB_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MELDOTUB_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MELDOTUB_MINGW_TRIPLET}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MELDOTUB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable carries its C and C++ runtime and the thread library, so
# that meldotub.exe runs from any folder, and under Wine, with no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest (and gtest_discover_tests) start the test programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
