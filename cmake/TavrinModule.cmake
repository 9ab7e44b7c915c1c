# Every test program runs through tavrin_test_launcher
# (tests/support/main_test_launcher.cpp): a home and XDG folders of its own
# below <build>/test-homes instead of those of whoever runs the tests, and
# nothing it started left running once it has ended. The launcher takes the
# test's environment as NAME=VALUE arguments, so each one reaches the test as
# it is (a ";" list in a discovered test's ENVIRONMENT property does not).
set(TAVRIN_TEST_LAUNCHER ${PROJECT_BINARY_DIR}/bin/tavrin_test_launcher)
set(TAVRIN_TEST_HOMES ${PROJECT_BINARY_DIR}/test-homes)

# The GoogleTest program `target` registered with CTest test by test, each
# run (and the listing of its tests) through the launcher with the NAME=VALUE
# pairs that follow.
function(tavrin_discover_tests target)
  set_target_properties(${target} PROPERTIES
    CROSSCOMPILING_EMULATOR "${TAVRIN_TEST_LAUNCHER};${TAVRIN_TEST_HOMES};${ARGN};--")
  add_dependencies(${target} tavrin_test_launcher)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
endfunction()

# One library per module directory, built from every *.cpp in it except
# tests (*_test.cpp) and program mains (main_*.cpp); its tests become one
# GoogleTest program registered with CTest. Globbing keeps module owners out of
# each other's build files: adding a source file needs no edit here.
#
# Libraries are static, except those marked SHARED: the modules whose state
# must exist once per process (the clock, the settings block, the event log)
# although both a program and the shared user-database library use them. A
# static copy inside tvrusrdb would give the library a clock and a settings
# block of its own. EXCLUDE keeps the named files of the directory out of
# the library (the directory builds them some other way).
function(tavrin_module name)
  cmake_parse_arguments(T "SHARED" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|/main_[^/]*)\\.cpp$")
  foreach(x ${T_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(T_SHARED)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${T_DEPS})
  tavrin_module_tests(${name} ${name} ${T_TEST_DEPS})
endfunction()

# The *_test.cpp files of the current directory as one test program.
function(tavrin_module_tests name)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${ARGN} tavrin_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    tavrin_discover_tests(${name}_tests TAVRIN_BIN=${PROJECT_BINARY_DIR}/bin)
  endif()
endfunction()

# A program: a thin main over module libraries.
function(tavrin_program name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()
