# Include roots: per folder of the table in Layers.cmake, a folder in the build
# tree that holds a link to each folder it may use and nothing else, so that an
# #include of a folder above builds no more than it passes the layer test.
include("${CMAKE_CURRENT_LIST_DIR}/Layers.cmake")

set(HP_INCLUDE_ROOTS "${CMAKE_BINARY_DIR}/include-roots")
# Made afresh at each configuration, so that a use taken out of the table goes
# too. Removing the links leaves the folders they lead to alone.
file(REMOVE_RECURSE "${HP_INCLUDE_ROOTS}")

function(hp_include_root folder out)
  string(REPLACE "/" "." name "${folder}")
  set(root "${HP_INCLUDE_ROOTS}/${name}")
  if(NOT EXISTS "${root}")
    foreach(used IN LISTS HP_USES_${folder})
      get_filename_component(parent "${root}/${used}" DIRECTORY)
      file(MAKE_DIRECTORY "${parent}")
      file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${used}" "${root}/${used}" SYMBOLIC)
    endforeach()
    file(MAKE_DIRECTORY "${root}")
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# hp_use_layer(TARGET [FOLDER folder])
# Gives TARGET the include root of FOLDER (default: the folder of the calling
# CMakeLists.txt, or the nearest one above it with a rule) in place of any
# include folder it was given. A library publishes that root to whoever links
# it, all of whom sit above it.
function(hp_use_layer target)
  cmake_parse_arguments(L "" "FOLDER" "" ${ARGN})
  if(NOT L_FOLDER)
    file(RELATIVE_PATH L_FOLDER "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  hp_rule_folder("${L_FOLDER}" folder)
  if(folder STREQUAL "")
    message(FATAL_ERROR "${L_FOLDER} has no rule in cmake/Layers.cmake")
  endif()
  hp_include_root("${folder}" root)
  set_property(TARGET ${target} PROPERTY INCLUDE_DIRECTORIES "${root}")
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${root}")
  endif()
endfunction()
