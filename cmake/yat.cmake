# yat_add_tests(<name> LIBS <libs...>): one GoogleTest executable per tests/*_test.cpp
# of the calling folder, so a module's tests build and run on their own.
# Test files whose name contains "port47653" use the fixed instance port: they
# share the ctest RESOURCE_LOCK "port47653" and never run at the same time.
# Test files whose name contains "chromium" start headless browsers: they share
# the RESOURCE_LOCK "chromium", so the machine runs one such test at a time.
# Test files whose name contains "serial" run alone: their peers meet on ports
# picked free and then released, which a test running beside them could take.
# Test files named in OWN_PIDS (their stems) look at the process list: they run
# through testing/tools/own_pids.sh, so they see only the processes they made.
function(yat_add_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;OWN_PIDS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${name}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/testing)
    target_compile_definitions(${target} PRIVATE
      YAT_BUILD_DIR="${PROJECT_BINARY_DIR}"
      YAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Tests see the simulated web view unless they start a program with
    # YAT_WEBVIEW=chromium themselves (the engine's own black-box tests).
    set(props LABELS ${name} ENVIRONMENT YAT_WEBVIEW=sim)
    set(locks)
    if(stem MATCHES "port47653")
      list(APPEND locks port47653)
    endif()
    if(stem MATCHES "chromium")
      list(APPEND locks chromium)
    endif()
    if(locks)
      list(APPEND props RESOURCE_LOCK "${locks}")
    endif()
    if(stem MATCHES "serial")
      list(APPEND props RUN_SERIAL TRUE)
    endif()
    # (The Windows trees keep wine as their runner.)
    if(stem IN_LIST ARG_OWN_PIDS AND NOT CMAKE_CROSSCOMPILING)
      set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/testing/tools/own_pids.sh)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES ${props})
  endforeach()
endfunction()

# yat_add_library(<target> LIBS <libs...>): a static library of the calling
# folder's *.cpp (and those of the listed subfolders), without main.cpp and
# the files listed after EXCLUDE (built into a target of their own).
function(yat_add_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;SUBDIRS;EXCLUDE" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
  if(sources)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  else()
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# yat_add_program(<name> LIBS <libs...>): the thin main of a program, if it exists.
function(yat_add_program name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()
