# tagmark_include_root(<target>)
#
# Headers are included by folder ("log/DebugFile.h"). Each module gets an
# include root of its own in the build tree that holds only its folder, so a
# target sees the headers of the modules it links and of no others: a lower
# module that includes a higher one fails to build.
#
# The link is made again at every configure, so a build folder kept after the
# source tree moved points at the tree it is configured from.
function(tagmark_include_root target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# tagmark_program(<target>)
#
# A program that finds libzxdrv.so beside itself. CMake leaves room in the
# build tree's run path for the one it writes at install time, and that room
# is an empty entry, which means the current folder ("$ORIGIN:"). So the
# program is linked into linked/, which is what install rules copy and
# rewrite, and bin/ gets a copy whose run path is exactly $ORIGIN.
function(tagmark_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/linked
    BUILD_RPATH "$ORIGIN")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}>
            -DCOPY=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/$<TARGET_FILE_NAME:${target}>
            -P ${PROJECT_SOURCE_DIR}/cmake/RunPathCopy.cmake
    VERBATIM)
endfunction()

# tagmark_header_root(<target> <root> <headers...>)
#
# For a module whose other headers are its own: an include root holding only
# the named headers of this folder, so that what links the target finds
# "<folder>/<header>" for them and no other header of the folder. The
# module's own sources include their private headers beside them.
function(tagmark_header_root target root)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(dir ${CMAKE_BINARY_DIR}/include/${root})
  file(MAKE_DIRECTORY ${dir}/${folder})
  # Made again at every configure, as above; each link is replaced, never
  # followed, so nothing of the source tree is touched.
  foreach(header IN LISTS ARGN)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${dir}/${folder}/${header} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()

# The layer check. docs/layers.md holds the one table of the layers; when
# the whole tree is configured, every link between two modules of the table
# is checked against it: a module links the layers below its own, and of its
# own only what the table lets it, and no more of Qt than its Qt column says.
# A target belongs to the top folder it is defined in; links inside a folder
# and links to or from folders outside the table are not checked.
if(NOT DEFINED TAGMARK_LAYERS_FILE)
  get_filename_component(TAGMARK_LAYERS_FILE ${CMAKE_CURRENT_LIST_DIR}/../docs/layers.md ABSOLUTE)
endif()

function(tagmark_read_layers)
  file(STRINGS ${TAGMARK_LAYERS_FILE} rows REGEX "^[|]")
  set(folders)
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" cells "${row}")
    list(LENGTH cells count)
    if(count LESS 6)
      continue()
    endif()
    list(GET cells 1 layer)
    list(GET cells 2 folder)
    list(GET cells 4 qt)
    list(GET cells 5 beside)
    if(NOT layer MATCHES "^ *([0-9]+) +(.*[^ ]) *$")
      continue() # the header and the rule under it
    endif()
    set(rank ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(NOT folder MATCHES "`([A-Za-z0-9_-]+)`")
      message(FATAL_ERROR "${TAGMARK_LAYERS_FILE}: no folder in the row: ${row}")
    endif()
    set(folder ${CMAKE_MATCH_1})
    string(STRIP "${qt}" qt)
    string(REGEX MATCHALL "`[A-Za-z0-9_-]+`" beside "${beside}")
    string(REPLACE "`" "" beside "${beside}")
    list(APPEND folders ${folder})
    set_property(GLOBAL PROPERTY TAGMARK_LAYER_RANK_${folder} ${rank})
    set_property(GLOBAL PROPERTY TAGMARK_LAYER_NAME_${folder} "${name}")
    set_property(GLOBAL PROPERTY TAGMARK_LAYER_QT_${folder} "${qt}")
    set_property(GLOBAL PROPERTY TAGMARK_LAYER_BESIDE_${folder} "${beside}")
  endforeach()
  if(NOT folders)
    message(FATAL_ERROR "${TAGMARK_LAYERS_FILE}: no table of layers")
  endif()
  set_property(GLOBAL PROPERTY TAGMARK_LAYER_FOLDERS ${folders})
endfunction()

# The top folder of the source tree a target is defined in, if the table
# names it; empty otherwise.
function(tagmark_module_of target out)
  set(${out} "" PARENT_SCOPE)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" folder "${path}")
  get_property(folders GLOBAL PROPERTY TAGMARK_LAYER_FOLDERS)
  if(folder IN_LIST folders)
    set(${out} ${folder} PARENT_SCOPE)
  endif()
endfunction()

function(tagmark_layer_text folder out)
  get_property(rank GLOBAL PROPERTY TAGMARK_LAYER_RANK_${folder})
  get_property(name GLOBAL PROPERTY TAGMARK_LAYER_NAME_${folder})
  set(${out} "${folder} (layer ${rank}, ${name})" PARENT_SCOPE)
endfunction()

function(tagmark_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tagmark_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tagmark_check_layers)
  tagmark_read_layers()
  tagmark_targets_in(${CMAKE_SOURCE_DIR} targets)
  set(refused)
  foreach(target IN LISTS targets)
    tagmark_module_of(${target} from)
    if(NOT from)
      continue()
    endif()
    get_property(rank GLOBAL PROPERTY TAGMARK_LAYER_RANK_${from})
    get_property(beside GLOBAL PROPERTY TAGMARK_LAYER_BESIDE_${from})
    get_property(qt GLOBAL PROPERTY TAGMARK_LAYER_QT_${from})
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    set(links)
    foreach(item IN LISTS direct interface)
      # A private link of a static library is passed on as link-only.
      if(item MATCHES "^[$]<LINK_ONLY:([^>]+)>$")
        set(item ${CMAKE_MATCH_1})
      endif()
      if(item AND NOT item MATCHES "NOTFOUND$" AND NOT item MATCHES "^[$]<")
        list(APPEND links ${item})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES links)
    foreach(item IN LISTS links)
      tagmark_layer_text(${from} from_text)
      if(item MATCHES "^Qt6::(.*)$")
        set(part ${CMAKE_MATCH_1})
        if(qt STREQUAL "no")
          list(APPEND refused "${from_text} links ${item}, but may link no Qt (target ${target})")
        elseif(qt STREQUAL "Core" AND NOT part STREQUAL "Core")
          list(APPEND refused "${from_text} links ${item}, but may link Qt Core at most "
                              "(target ${target})")
        endif()
        continue()
      endif()
      tagmark_module_of(${item} to)
      if(NOT to OR to STREQUAL from)
        continue()
      endif()
      get_property(to_rank GLOBAL PROPERTY TAGMARK_LAYER_RANK_${to})
      if(to_rank LESS rank OR (to_rank EQUAL rank AND to IN_LIST beside))
        continue()
      endif()
      tagmark_layer_text(${to} to_text)
      if(to_rank EQUAL rank)
        set(where "beside it, which the table does not allow")
      else()
        set(where "above it")
      endif()
      list(APPEND refused "${from_text} links ${to_text}, ${where} "
                          "(target ${target} links ${item})")
    endforeach()
  endforeach()
  if(refused)
    list(JOIN refused "\n  " text)
    message(FATAL_ERROR "Links against the layers of ${TAGMARK_LAYERS_FILE}:\n  ${text}\n"
                        "A module uses the layers below its own, and beside it only what the "
                        "table's last column names.")
  endif()
endfunction()

# Once the whole tree is read, at the end of the folder that included this.
cmake_language(DEFER CALL tagmark_check_layers)

# tagmark_private_cxx_runtime(<target>)
#
# For the command-line companion and the driver library, between which only
# C crosses (the library's interface is C, its symbols hidden but for it):
# the C++ runtime is linked in, so a run of the companion maps no
# libstdc++.so.6. Its start then relocates and faults in far fewer pages,
# and ping's probe, a few system calls between waits, touches fewer distinct
# pages each time it wakes. The window program loads the shared runtime with
# Qt all the same. The sanitizers replace parts of the runtime, so their
# builds keep it shared.
function(tagmark_private_cxx_runtime target)
  if(NOT TAGMARK_SANITIZE AND NOT TAGMARK_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
