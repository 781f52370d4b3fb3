# tagmark_include_root(<target>)
#
# Headers are included by folder ("log/DebugFile.h"). Each module gets an
# include root of its own in the build tree that holds only its folder, so a
# target sees the headers of the modules it links and of no others: a lower
# module that includes a higher one fails to build.
function(tagmark_include_root target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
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
  foreach(header IN LISTS ARGN)
    if(NOT EXISTS ${dir}/${folder}/${header})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${dir}/${folder}/${header} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()
