# The formatting check: every source of the tree as the repository's
# .clang-format would write it. Run as
#   cmake -DHP_TREE=<source root> -DHP_CLANG_FORMAT=<clang-format> -P CheckFormat.cmake
# clang-format names each place that would change; the check fails when there is one.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/Layers.cmake")

if(NOT HP_CLANG_FORMAT)
  message(FATAL_ERROR "clang-format was not found: install the clang-format package")
endif()

set(patterns)
foreach(folder IN LISTS HP_LAYERS ITEMS tests tools)
  foreach(extension h hpp c cpp inl)
    list(APPEND patterns "${HP_TREE}/${folder}/*.${extension}")
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${patterns})
list(SORT files)

execute_process(COMMAND "${HP_CLANG_FORMAT}" --style=file --dry-run -Werror ${files}
                WORKING_DIRECTORY "${HP_TREE}" RESULT_VARIABLE result)
list(LENGTH files count)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Sources differ from .clang-format: run clang-format -i on the files named above")
endif()
message("${count} files follow .clang-format")
