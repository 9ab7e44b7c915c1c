# `cmake --install` lays out an installed tree under CMAKE_INSTALL_PREFIX:
#   bin/           every program, and the control panel applet (tavrin.cpl, a
#                  library, not executable), which the desktop tools load
#                  from their own folder
#   lib/tavrin/    the suite's shared libraries (private to it)
#   share/tavrin/html/  the page templates of the web administration
# Programs find their siblings in their own folder (TAVRIN_BIN's default)
# and the libraries through their RPATH, so the tree works wherever it is
# put. Tests, test helpers and benchmarks stay in the build tree.
include(GNUInstallDirs)
set(TAVRIN_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/tavrin)
set(TAVRIN_INSTALL_HTMLDIR ${CMAKE_INSTALL_DATADIR}/tavrin/html)
# Set before any target exists: targets take it when they are made.
file(RELATIVE_PATH _tavrin_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${TAVRIN_INSTALL_LIBDIR})
set(CMAKE_INSTALL_RPATH "$ORIGIN/${_tavrin_bin_to_lib};$ORIGIN")
# Where tvrinit looks for the templates of an installed tree, from its own folder.
file(RELATIVE_PATH TAVRIN_BIN_TO_HTML /${CMAKE_INSTALL_BINDIR} /${TAVRIN_INSTALL_HTMLDIR})

function(_tavrin_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _tavrin_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The install rules, called once every target exists.
function(tavrin_install_rules)
  _tavrin_collect_targets(${PROJECT_SOURCE_DIR} all)
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    get_target_property(source ${t} SOURCE_DIR)
    string(FIND "${source}" "${PROJECT_SOURCE_DIR}/tests" inTests)
    string(FIND "${source}" "${PROJECT_SOURCE_DIR}/bench" inBench)
    string(FIND "${source}" "${PROJECT_SOURCE_DIR}/fuzz" inFuzz)
    if(NOT inTests EQUAL -1 OR NOT inBench EQUAL -1 OR NOT inFuzz EQUAL -1 OR t MATCHES "(_tests|testsvc|^tavrin_test_.*|^tvrfilter_.*)$")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    elseif(type STREQUAL "SHARED_LIBRARY")
      install(TARGETS ${t} LIBRARY DESTINATION ${TAVRIN_INSTALL_LIBDIR} NAMELINK_SKIP)
    elseif(type STREQUAL "MODULE_LIBRARY" AND t STREQUAL "tavrin_cpl")
      # Beside the programs, but not one of them: not executable.
      install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
              PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/html/ DESTINATION ${TAVRIN_INSTALL_HTMLDIR})
endfunction()
