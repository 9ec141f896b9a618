# 64-bit Windows: the colour picker, the image wallpaper and the shared tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(YAT_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
