# cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P CheckLayers.cmake
#
# A scratch tree with one empty library per folder of docs/layers.md,
# including cmake/TagmarkModule.cmake as the real tree does, configured once
# per case with the links the case plants: links the table allows configure,
# the others fail with a message naming both modules and their layers. The
# compiler is found once; each case only configures again.
set(tree ${WORK_DIR}/tree)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${tree})

set(folders sys log config zxdrv device net ports serial ui diag term app cli server)
string(CONCAT lists "cmake_minimum_required(VERSION 3.25)\nproject(scratch LANGUAGES C)\n"
          "set(TAGMARK_LAYERS_FILE ${SOURCE_DIR}/docs/layers.md)\n"
          "include(${SOURCE_DIR}/cmake/TagmarkModule.cmake)\n"
          "add_library(Qt6::Widgets INTERFACE IMPORTED)\n"
          "add_library(Qt6::Core INTERFACE IMPORTED)\n")
foreach(folder IN LISTS folders)
  file(MAKE_DIRECTORY ${tree}/${folder})
  file(WRITE ${tree}/${folder}/${folder}.c "int ${folder}_here;\n")
  file(WRITE ${tree}/${folder}/CMakeLists.txt
       "add_library(${folder} STATIC ${folder}.c)\ntagmark_include_root(${folder})\n")
  string(APPEND lists "add_subdirectory(${folder})\n")
endforeach()
# A second target in a folder belongs to that folder, as app's program does.
file(APPEND ${tree}/app/CMakeLists.txt "add_library(mainform STATIC app.c)\n")
string(APPEND lists
       "foreach(link IN LISTS PLANTED)\n"
       "  string(REPLACE \">\" \";\" ends \${link})\n"
       "  list(GET ends 0 from)\n"
       "  list(GET ends 1 to)\n"
       "  target_link_libraries(\${from} PRIVATE \${to})\n"
       "endforeach()\n")
file(WRITE ${tree}/CMakeLists.txt "${lists}")

# A stale include link, as a build folder kept after the tree was copied
# elsewhere has: it points at a tree that is still there.
file(MAKE_DIRECTORY ${build}/include/net ${WORK_DIR}/elsewhere)
file(CREATE_LINK ${WORK_DIR}/elsewhere ${build}/include/net/net SYMBOLIC)

set(failures 0)
# case name, planted links (from>to), the words the output must hold
# (empty: the configuration succeeds).
function(check name planted expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} "-DPLANTED=${planted}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${name}: refused:\n${err}")
    endif()
    return()
  endif()
  if(status EQUAL 0)
    message(SEND_ERROR "${name}: configured, but should be refused")
    return()
  endif()
  foreach(words IN LISTS expected)
    string(FIND "${text}" "${words}" at)
    if(at LESS 0)
      message(SEND_ERROR "${name}: no \"${words}\" in:\n${err}")
    endif()
  endforeach()
endfunction()

check("links the table allows"
      "net>log;device>zxdrv;device>log;serial>ports;app>diag;mainform>term;ui>net;cli>ports;server>net;diag>Qt6::Widgets;log>Qt6::Core"
      "")
check("a logic module links the shared widgets" "net>ui"
      "net (layer 2, logic) links ui (layer 4, shared widgets), above it")
check("the system helpers link the log" "sys>log"
      "sys (layer 1, system helpers) links log (layer 2, logic), above it")
check("a logic module beside another the table does not name" "config>net"
      "config (layer 2, logic) links net (layer 2, logic), beside it, which the table does not allow")
check("a window beside another the wrong way round" "diag>app"
      "diag (layer 5, windows and tools) links app (layer 5, windows and tools), beside it")
check("the second target of a folder" "mainform>cli"
      "app (layer 5, windows and tools) links cli (layer 5, windows and tools), beside it;(target mainform links cli)")
check("a logic module links Qt Widgets" "config>Qt6::Widgets"
      "config (layer 2, logic) links Qt6::Widgets, but may link Qt Core at most")
check("a Qt-free module links Qt Core" "ports>Qt6::Core"
      "ports (layer 3, ports and serial) links Qt6::Core, but may link no Qt")
check("every refused link is named" "net>ui;ports>diag"
      "net (layer 2, logic) links ui;ports (layer 3, ports and serial) links diag")

# The last configure made the include links again.
file(READ_SYMLINK ${build}/include/net/net target)
if(NOT target STREQUAL ${tree}/net)
  message(SEND_ERROR "the include link of net points at ${target}, not ${tree}/net")
endif()
