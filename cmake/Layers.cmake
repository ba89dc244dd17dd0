# The folders the code of each folder may include from: a folder builds only on
# the folders below it. The build gives each target an include root holding
# links to just those folders, and the layer test (cmake/CheckLayers.cmake)
# reads this same table to name every #include that breaks it.

# The subsystems, in dependency order; each is one static library.
set(HP_LAYERS common storage module_host datasystem models profile_module)

set(HP_USES_common common)
set(HP_USES_storage common storage)
set(HP_USES_module_host common module_host)
set(HP_USES_datasystem common storage datasystem)
set(HP_USES_models common storage datasystem models)
set(HP_USES_profile_module common storage module_host datasystem models profile_module)

# tests/support sits on common only. tests/<layer> may use what <layer> may,
# tests/support, itself and the tools HP_TEST_TOOLS_<layer> names: the module
# host's tests drive the library through the stand-in daemon.
set(HP_USES_tests/support common tests/support)
set(HP_TEST_TOOLS_module_host tools/standin_daemon)
set(HP_TEST_TOOLS_profile_module tools/standin_daemon)
foreach(layer IN LISTS HP_LAYERS)
  set(HP_USES_tests/${layer} ${HP_USES_${layer}} tests/support tests/${layer} ${HP_TEST_TOOLS_${layer}})
endforeach()
# The module's tests open the models for a product of their own as the model tests do.
list(APPEND HP_USES_tests/profile_module tests/models)

# A tool uses what the layer whose other side it stands in for may use: the
# stand-in daemon sits on the module host and calls slots the way the tests do
# (tests/support/SlotCall.h); the product's information library uses nothing of ours.
set(HP_USES_tools/standin_daemon common module_host tests/support tools/standin_daemon)
set(HP_USES_tools/product_info tools/product_info)
# A benchmark measures one layer from outside, as its tests do; the finder's
# and the road's benchmarks build the same sample machine, and the model's
# counts key handles with the tests' probe (tests/support/HandleProbe.h).
set(HP_USES_tools/bench_machine common tools/bench_machine)
set(HP_USES_tools/finder_benchmark ${HP_USES_profile_module} tools/bench_machine tools/finder_benchmark)
set(HP_USES_tools/model_benchmark ${HP_USES_models} tests/support tools/bench_machine tools/model_benchmark)
set(HP_USES_tools/road_benchmark ${HP_USES_profile_module} tools/bench_machine tools/road_benchmark)

# The folder whose rule holds for `path` (relative to the source root): the
# path itself or the nearest folder above it that has a rule; empty when none has.
function(hp_rule_folder path out)
  set(folder "${path}")
  while(NOT folder STREQUAL "" AND NOT DEFINED HP_USES_${folder})
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()
