# 32-bit Windows: the video wallpaper, a 32-bit program, and the shared
# tests again in 32 bits.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(YAT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
