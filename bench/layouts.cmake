# The companion again in other layouts: the same instructions, with the timed routines and
# loops at other places in a 64-byte line. Only the units that hold them, the table's sources,
# are built anew for each layout, with padding before each routine and loop, no link-time
# optimisation (whose code placement no flag controls) and 16-byte alignment after the
# user's own flags, so that a -falign-functions=64 there cannot pin every layout to one
# place. The report fits the layouts of the design, shows the user's build ("as built")
# among them, and measures the build aligned to whole lines ("aligned") as the fix.

if(NOT ARRAYS_VS_CLASSES_REPORT_ENABLED)
  return()
endif()
set(layouts "{\"layout\": \"as built\", \"role\": \"as built\", \"executable\": \"$<TARGET_FILE:arrays_vs_classes_bench>\"}")
set(layout_targets arrays_vs_classes_bench)
# What the layout runner reads: the program, the table's forms and every layout's executable,
# the user's build first; and the target `layouts`, which builds them all.
set(layout_list "${CMAKE_CURRENT_BINARY_DIR}/$<CONFIG>/layouts.json")
function(arrays_vs_classes_add_layouts)
  string(CONCAT list "{\n  \"program\": \"$<TARGET_FILE:arrays_vs_classes>\",\n"
    "  \"forms\": ${forms_forms},\n  \"layouts\": [\n    ${layouts}\n  ]\n}\n")
  file(GENERATE OUTPUT "${layout_list}" CONTENT "${list}")
  add_custom_target(layouts)
  add_dependencies(layouts arrays_vs_classes ${layout_targets})
endfunction()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  message(STATUS "arrays_vs_classes: the report measures the build as it is alone: padding "
                 "layouts need GCC or Clang and ELF")
  arrays_vs_classes_add_layouts()
  return()
endif()

# The design (cmake/layout_design.cmake), a column for each function of the table the layouts
# move, in the table's order. tests/python/test_layouts.py checks its balance from the
# executables.
include("${PROJECT_SOURCE_DIR}/cmake/layout_design.cmake")
list(LENGTH forms_placed placed_count)
arrays_vs_classes_layout_design(layout_design ${placed_count})

# The core's objects but the routines' own, which each layout replaces.
list(JOIN program_timed_units "|" program_units)
set(core_objects
  "$<FILTER:$<TARGET_OBJECTS:arrays_vs_classes_core>,EXCLUDE,/(${program_units})\\.cpp\\.o$>")

# A companion of its own from the timed units built anew with ALIGNMENT after the user's
# flags, no link-time optimisation, and what else the caller sets on the code target.
function(arrays_vs_classes_layout name alignment)
  set(code arrays_vs_classes_${name}_code)
  add_library(${code} OBJECT ${timed_sources})
  target_link_libraries(${code} PRIVATE arrays_vs_classes_core)
  arrays_vs_classes_target_options(${code})
  target_compile_options(${code} PRIVATE -falign-functions=${alignment} -falign-loops=${alignment})
  arrays_vs_classes_without_lto(${code})

  set(executable arrays_vs_classes_bench_${name})
  add_executable(${executable} $<TARGET_OBJECTS:${code}>)
  target_link_libraries(${executable} PRIVATE arrays_vs_classes_companion_main
    arrays_vs_classes_companion ${core_objects}
    benchmark::benchmark)
  arrays_vs_classes_target_options(${executable})
  set_target_properties(${executable} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    "${CMAKE_CURRENT_BINARY_DIR}/layouts")
  set(layout_targets ${layout_targets} ${executable} PARENT_SCOPE)
endfunction()

set(index 0)
foreach(run IN LISTS layout_design)
  math(EXPR index "${index} + 1")
  string(REPLACE "," ";" run "${run}")
  list(POP_BACK run data)
  set(pads)
  foreach(function bytes IN ZIP_LISTS forms_placed run)
    list(APPEND pads ARRAYS_VS_CLASSES_PAD_${function}=${bytes})
  endforeach()
  arrays_vs_classes_layout(layout_${index} 16)
  target_compile_definitions(arrays_vs_classes_layout_${index}_code PRIVATE ARRAYS_VS_CLASSES_LAYOUT
    ${pads})
  string(APPEND layouts ",\n    {\"layout\": \"design ${index}\", \"role\": \"design\", \"data\": \"${data}\", "
                        "\"executable\": \"$<TARGET_FILE:arrays_vs_classes_bench_layout_${index}>\"}")
endforeach()

# What the causes suggest: every function and loop at the start of a line, the data where
# the user's build has it.
arrays_vs_classes_layout(aligned 64)
string(APPEND layouts ",\n    {\"layout\": \"aligned\", \"role\": \"aligned\", "
                      "\"executable\": \"$<TARGET_FILE:arrays_vs_classes_bench_aligned>\"}")

arrays_vs_classes_add_layouts()
