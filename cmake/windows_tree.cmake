# The Windows build tree (cross-compiled with mingw-w64, see
# cmake/mingw-w64-x86_64.cmake): the programs whose dependencies mingw-w64
# can build, on the Win32 backend, and the portable core's tests under wine.
# Debian has no mingw builds of libcurl, libtorrent, libarchive, OpenSSL or
# ICU, so the HTTP modules, URL parsing and the programs needing them stay
# Linux builds.

# localtime_r and gmtime_r, as the portable code calls them.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)

# Header-only libraries from the host, each through a folder of its own:
# the rest of /usr/include must not shadow the cross headers.
set(YAT_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${YAT_HOST_HEADERS})
foreach(dir nlohmann stb)
  file(CREATE_LINK /usr/include/${dir} ${YAT_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(yat_host_headers INTERFACE)
target_include_directories(yat_host_headers SYSTEM INTERFACE ${YAT_HOST_HEADERS})

# GoogleTest from Debian's source package, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Lower-casing by the table generated from the host's ICU, so this build
# lower-cases as the Linux one does.
find_program(YAT_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(YAT_LOWER_TABLE ${PROJECT_BINARY_DIR}/generated/unicode_lower_table.inc)
add_custom_command(OUTPUT ${YAT_LOWER_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND ${YAT_HOST_CXX} -std=c++20 -O1 ${PROJECT_SOURCE_DIR}/tools/unicode_lower_table.cpp
          -licuuc -o ${PROJECT_BINARY_DIR}/generated/unicode_lower_table
  COMMAND ${PROJECT_BINARY_DIR}/generated/unicode_lower_table ${YAT_LOWER_TABLE}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/unicode_lower_table.cpp VERBATIM)

# Both trees' tests run in one wine session: the 32-bit tree uses the 64-bit
# tree's prefix (scripts/build-windows.sh).
set(YAT_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine CACHE PATH "The wine prefix of the tests (scripts/wine-session.sh)")

function(yat_win_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# One GoogleTest executable per listed test file, run under wine by ctest.
function(yat_win_tests name)
  cmake_parse_arguments(ARG "" "" "TESTS;LIBS" ${ARGN})
  foreach(src ${ARG_TESTS})
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(dir ${PROJECT_SOURCE_DIR}/${src} DIRECTORY)
    set(target ${name}_${stem})
    add_executable(${target} ${PROJECT_SOURCE_DIR}/${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(${target} PRIVATE ${dir} ${PROJECT_SOURCE_DIR}/testing)
    target_compile_definitions(${target} PRIVATE YAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # One ctest entry per executable: every wine start costs a process tree.
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES LABELS ${name}
      ENVIRONMENT "YAT_WINEPREFIX=${YAT_WINE_PREFIX}")
  endforeach()
endfunction()

yat_win_library(yat_common
  SOURCES common/error.cpp common/host_paths.cpp common/image_decode.cpp common/json.cpp
          common/json_record.cpp common/json_writer.cpp common/text.cpp
          common/unicode_lower_table.cpp common/windows_command_line.cpp common/windows_path.cpp
  LIBS yat_host_headers)
target_sources(yat_common PRIVATE ${YAT_LOWER_TABLE})
target_include_directories(yat_common PRIVATE ${PROJECT_BINARY_DIR}/generated)
target_compile_definitions(yat_common PRIVATE YAT_NO_ICU)

add_subdirectory(platform/win32)  # yat_platform_win32 (the Win32 backend)

yat_win_library(yat_host_data
  SOURCES host_data/desktop_embedding.cpp host_data/error_log.cpp
          host_data/user_asset.cpp host_data/wallpaper_config.cpp
  LIBS yat_common yat_platform_win32)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  file(GLOB picker_sources RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/yat_color_picker/*.cpp)
  list(REMOVE_ITEM picker_sources yat_color_picker/main.cpp)
  yat_win_library(yat_color_picker_lib SOURCES ${picker_sources} LIBS yat_common yat_platform_win32)
  add_executable(yat_color_picker WIN32 yat_color_picker/main.cpp)
  target_link_libraries(yat_color_picker PRIVATE yat_color_picker_lib)

  file(GLOB img_sources RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/yat_dynamic_wallpaper_img/*.cpp)
  list(REMOVE_ITEM img_sources yat_dynamic_wallpaper_img/main.cpp)
  yat_win_library(yat_dynamic_wallpaper_img_lib SOURCES ${img_sources} LIBS yat_host_data)
  add_executable(yat_dynamic_wallpaper_img WIN32 yat_dynamic_wallpaper_img/main.cpp)
  target_link_libraries(yat_dynamic_wallpaper_img PRIVATE yat_dynamic_wallpaper_img_lib)

  # The host-path and picker search-order tables are written in POSIX paths
  # (the live rules of the Linux build) and stay Linux tests.
  yat_win_tests(common LIBS yat_common TESTS
    common/tests/channel_test.cpp common/tests/error_report_test.cpp common/tests/guarded_test.cpp
    common/tests/image_decode_test.cpp common/tests/json_test.cpp common/tests/text_test.cpp
    common/tests/windows_path_test.cpp)
  yat_win_tests(yat_color_picker LIBS yat_color_picker_lib TESTS yat_color_picker/tests/color_test.cpp
    yat_color_picker/tests/unicode_paths_test.cpp)
  yat_win_tests(yat_dynamic_wallpaper_img LIBS yat_dynamic_wallpaper_img_lib TESTS
    yat_dynamic_wallpaper_img/tests/img_config_test.cpp yat_dynamic_wallpaper_img/tests/unicode_paths_test.cpp)

  # The smoke tests' probe of the wine desktop (testing/win32/win_probe.cpp).
  add_executable(win_probe testing/win32/win_probe.cpp)
  target_link_libraries(win_probe PRIVATE yat_host_headers user32 gdi32)
endif()

# The desktop shell's window tree for the placement on wine's desktop, which
# has none (testing/win32/desktop_standin.cpp).
add_executable(desktop_standin testing/win32/desktop_standin.cpp)
target_link_libraries(desktop_standin PRIVATE yat_host_headers user32 gdi32 comctl32 advapi32)
target_include_directories(desktop_standin PRIVATE ${PROJECT_SOURCE_DIR})

# The video wallpaper is a 32-bit program; the 64-bit tree builds it too, to
# run it under wine on machines without 32-bit execution.
yat_win_library(yat_dynamic_wallpaper_mp4_lib
  SOURCES yat_dynamic_wallpaper_mp4/app.cpp yat_dynamic_wallpaper_mp4/wallpaper_state.cpp
          yat_dynamic_wallpaper_mp4/json_path.cpp yat_dynamic_wallpaper_mp4/placement.cpp
          yat_dynamic_wallpaper_mp4/video_files.cpp yat_dynamic_wallpaper_mp4/video_form.cpp
  LIBS yat_host_data)
add_executable(yat_dynamic_wallpaper_mp4 WIN32 yat_dynamic_wallpaper_mp4/main.cpp)
target_link_libraries(yat_dynamic_wallpaper_mp4 PRIVATE yat_dynamic_wallpaper_mp4_lib)
# The form and player tests run on the simulated desktop, and the state
# record's tests are written in POSIX paths: they stay Linux tests.
yat_win_tests(yat_dynamic_wallpaper_mp4 LIBS yat_dynamic_wallpaper_mp4_lib TESTS
  yat_dynamic_wallpaper_mp4/tests/json_path_test.cpp yat_dynamic_wallpaper_mp4/tests/unicode_paths_test.cpp)
# Chinese and non-BMP names reached from UTF-8 text (std::filesystem reads
# narrow text in the ANSI code page here).
yat_win_tests(host_data LIBS yat_host_data TESTS host_data/tests/unicode_paths_test.cpp)

yat_win_tests(platform LIBS yat_platform_win32 yat_host_data TESTS
  platform/win32/tests/win32_backend_test.cpp platform/win32/tests/win32_desktop_tree_test.cpp
  platform/win32/tests/win32_controls_test.cpp platform/win32/tests/win32_media_player_test.cpp
  platform/tests/profile_test.cpp)
# Both place windows in the stand-in shell's layer.
foreach(test platform_win32_desktop_tree_test platform_win32_media_player_test)
  target_compile_definitions(${test} PRIVATE YAT_STANDIN_EXE="$<TARGET_FILE:desktop_standin>")
  add_dependencies(${test} desktop_standin)
endforeach()
# Under wine, media with sound play only through an audio device.
set_property(TEST platform_win32_media_player_test APPEND PROPERTY ENVIRONMENT
  "ALSA_CONFIG_PATH=${PROJECT_SOURCE_DIR}/testing/win32/alsa_null.conf")
# The stand-in shell covers the whole screen, and the other three read the
# screen where their windows are: none of them runs beside another.
set_tests_properties(platform_win32_desktop_tree_test platform_win32_media_player_test platform_win32_backend_test
  platform_win32_controls_test PROPERTIES RESOURCE_LOCK screen)
