# The layer test: every #include "..." of the tree against the table in
# Layers.cmake. Run as
#   cmake -DHP_TREE=<source root> -P CheckLayers.cmake
# It names each include that breaks the table by file and line and fails.
#
# The rule: a file follows the rule of its folder, or of the nearest folder
# above it that has one (tests/profile_module/helpers follows
# tests/profile_module). An include names a folder of the tree by its path from
# the root ("storage/TypeInfo.h"); the folders the rule lists are the only ones
# it may name. tests/<folder> may use what <folder> may, tests/support and
# itself, and the tools its rule adds where its tests drive them (the module
# host's tests use the stand-in daemon). tests/support sits on common only. A
# name without a folder is a file beside the includer. Any other include
# (GoogleTest's, the system's) is not the tree's and is not checked.
#
# With -DHP_FIXTURE=<folder> it first writes a small tree there that breaks the
# table on known lines, and checks that tree instead.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/Layers.cmake")

if(DEFINED HP_FIXTURE)
  file(REMOVE_RECURSE "${HP_FIXTURE}")
  file(WRITE "${HP_FIXTURE}/common/Low.h" "#pragma once\n\n#include \"module_host/High.h\"\n")
  file(WRITE "${HP_FIXTURE}/module_host/High.h" "#pragma once\n#include \"common/Low.h\"\n")
  file(WRITE "${HP_FIXTURE}/module_host/Exports.cpp"
       "#include \"module_host/High.h\"\n#include <gtest/gtest.h>\n  #  include \"profile_module/Module.h\"\n")
  file(WRITE "${HP_FIXTURE}/profile_module/Module.h" "#pragma once\n#include \"../storage/X.h\"\n")
  file(WRITE "${HP_FIXTURE}/tests/support/Helper.h" "#include \"storage/X.h\"\n")
  file(WRITE "${HP_FIXTURE}/tests/storage/XTest.cpp" "#include \"tests/support/Helper.h\"\n#include \"Local.h\"\n")
  file(WRITE "${HP_FIXTURE}/tests/unknown/Stray.cpp" "\n")
  set(HP_TREE "${HP_FIXTURE}")
endif()

if(NOT IS_DIRECTORY "${HP_TREE}")
  message(FATAL_ERROR "Give the source root as -DHP_TREE=<folder>")
endif()

set(top_folders ${HP_LAYERS} tests tools)
set(patterns)
foreach(folder IN LISTS top_folders)
  foreach(extension h hpp c cpp inl)
    list(APPEND patterns "${HP_TREE}/${folder}/*.${extension}")
  endforeach()
endforeach()
file(GLOB_RECURSE files RELATIVE "${HP_TREE}" LIST_DIRECTORIES false ${patterns})
list(SORT files)

set(breaks 0)
foreach(file IN LISTS files)
  get_filename_component(own "${file}" DIRECTORY)
  hp_rule_folder("${own}" folder)
  if(folder STREQUAL "")
    message("${file}:1: ${own} has no rule in cmake/Layers.cmake")
    math(EXPR breaks "${breaks} + 1")
    continue()
  endif()
  set(allowed ${HP_USES_${folder}})

  file(READ "${HP_TREE}/${file}" content)
  # One list item per line: list separators and brackets in the text are made harmless first.
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "[" "(" content "${content}")
  string(REPLACE "]" ")" content "${content}")
  string(REPLACE "\\" "/" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    if(included MATCHES "(^|/)\\.\\.(/|$)")
      message("${file}:${number}: includes \"${included}\", which reaches out of its folder: "
              "name the folder from the root")
      math(EXPR breaks "${breaks} + 1")
      continue()
    endif()
    if(NOT included MATCHES "/")
      continue()
    endif()
    string(REGEX MATCH "^[^/]*" top "${included}")
    if(NOT top IN_LIST top_folders)
      continue()
    endif()
    set(permitted FALSE)
    foreach(used IN LISTS allowed)
      string(FIND "${included}" "${used}/" at)
      if(at EQUAL 0)
        set(permitted TRUE)
        break()
      endif()
    endforeach()
    if(NOT permitted)
      string(REPLACE ";" ", " shown "${allowed}")
      message("${file}:${number}: includes \"${included}\", but ${folder} may use only ${shown}")
      math(EXPR breaks "${breaks} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(breaks GREATER 0)
  message(FATAL_ERROR "${breaks} break(s) of the layer table in cmake/Layers.cmake")
endif()
message("The includes of ${count} files keep the layer table")
