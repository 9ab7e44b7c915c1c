# The graphical tools: Qt 6 Widgets. A machine without Qt fails here with a
# clear message instead of quietly leaving the tools out (scripts/deps.sh
# installs qt6-base-dev). Only guikit/ and the tool directories call these;
# no server module links Qt.
macro(tavrin_find_qt)
  find_package(Qt6 6.2 QUIET COMPONENTS Widgets Test)
  if(NOT Qt6Widgets_FOUND OR NOT Qt6Test_FOUND)
    message(FATAL_ERROR
      "Qt 6 Widgets was not found; the graphical tools need it. "
      "Install the Debian package qt6-base-dev (scripts/deps.sh build does so).")
  endif()
endmacro()

# A tool library: every *.cpp of the directory but tests and mains, with moc
# and the directory's *.qrc resources.
function(tavrin_gui_module name)
  cmake_parse_arguments(T "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER srcs EXCLUDE REGEX "(_test|/main_[^/]*)\\.cpp$")
  add_library(${name} STATIC ${srcs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Qt6::Widgets ${T_DEPS})
  tavrin_gui_tests(${name} ${name} ${T_TEST_DEPS})
endfunction()

# The *_test.cpp files of the directory as one GoogleTest program that runs
# its widgets headless (guikit/main_gui_tests.cpp starts the application on the
# offscreen platform) and leaves its window images in <build>/screenshots
# (guikit/test_services.h).
function(tavrin_gui_tests name)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(${name}_tests ${tests} ${PROJECT_SOURCE_DIR}/guikit/main_gui_tests.cpp)
    set_target_properties(${name}_tests PROPERTIES AUTOMOC ON)
    target_link_libraries(${name}_tests PRIVATE ${ARGN} Qt6::Test tavrin_testsupport GTest::gtest GTest::gmock)
    # A directory may set TAVRIN_GUI_TEST_PLATFORM first: the offscreen
    # platform with a screen of its own ("offscreen:configfile=...").
    set(platform offscreen)
    if(TAVRIN_GUI_TEST_PLATFORM)
      set(platform ${TAVRIN_GUI_TEST_PLATFORM})
    endif()
    tavrin_discover_tests(${name}_tests QT_QPA_PLATFORM=${platform} TAVRIN_BIN=${PROJECT_BINARY_DIR}/bin)
  endif()
endfunction()
