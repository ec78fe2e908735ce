# Test helpers shared by every tests/ folder.
#
# orvex_add_gtest(TARGET [TIMEOUT seconds] [LABELS ...])
#   registers every case of a GoogleTest program with ctest. In the cross
#   build the program runs under Wine through the crosscompiling emulator.
#   Every case gets a timeout, so a box that nobody answers cannot hang a run.
#   Cases of the cross build run between the two prefix checks.

if(BUILD_TESTING AND NOT TARGET GTest::gtest_main)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

include(GoogleTest)

function(orvex_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(prefix "win32.")
    # Framed by the prefix checks (tests/CMakeLists.txt): nothing a test
    # leaves outside its folder goes unnoticed.
    list(APPEND props FIXTURES_REQUIRED orvex_prefix)
  else()
    set(prefix "host.")
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX ${prefix}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
