# Cross-compiling for Windows with Debian's mingw-w64 (posix threads:
# std::thread and std::mutex work), for the triple the including toolchain
# file names. Programs are linked statically so no runtime DLL must be found
# beside them; tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${YAT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${YAT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${YAT_MINGW_TRIPLE}-windres)

# Only the cross sysroot: /usr/include must never reach the cross compiler.
set(CMAKE_FIND_ROOT_PATH /usr/${YAT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs every test through scripts/wine-test.sh, over scripts/wine-run.sh
# (one wine prefix and server per session).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test.sh)
