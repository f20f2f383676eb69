# The companion again in other layouts: the same instructions, with the timed routines and
# loops at other places in a 64-byte line. Only the two units that hold them are built
# anew for each layout, with padding before each routine and loop, no link-time
# optimisation (whose code placement no flag controls) and 16-byte alignment after the
# user's own flags, so that a -falign-functions=64 there cannot pin every layout to one
# place. The report fits the layouts of the design, shows the user's build ("as built")
# among them, and measures the build aligned to whole lines ("aligned") as the fix.

if(NOT ARRAYS_VS_CLASSES_REPORT_ENABLED)
  return()
endif()
set(layouts "{\"layout\": \"as built\", \"role\": \"as built\", \"executable\": \"$<TARGET_FILE:arrays_vs_classes_bench>\"}")
set(layout_targets arrays_vs_classes_bench)
# What the layout runner reads: the program and every layout's executable, the user's build
# first; and the target `layouts`, which builds them all.
set(layout_list "${CMAKE_CURRENT_BINARY_DIR}/$<CONFIG>/layouts.json")
function(arrays_vs_classes_add_layouts)
  file(GENERATE OUTPUT "${layout_list}" CONTENT
    "{\n  \"program\": \"$<TARGET_FILE:arrays_vs_classes>\",\n  \"layouts\": [\n    ${layouts}\n  ]\n}\n")
  add_custom_target(layouts)
  add_dependencies(layouts arrays_vs_classes ${layout_targets})
endfunction()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  message(STATUS "arrays_vs_classes: the report measures the build as it is alone: padding "
                 "layouts need GCC or Clang and ELF")
  arrays_vs_classes_add_layouts()
  return()
endif()

# The design: bytes of padding before operator+, add_arrays, array_pass and vector_pass,
# each placing its function in one of the four 16-byte slots of a line, and where the two
# sources and the sum of every pass sit in a page. Two copies of the orthogonal array
# L16(4^5), built over GF(4) from rows (i, j) with columns i, j, i+j, i+2j and i+3j, the first
# copy taking columns 1-4 with the buffers at one offset of a page, the second columns 1, 2, 5
# and 3 (its levels shifted by one) with them apart: every pair of levels of any two factors
# occurs equally often, so that each factor's effect is estimated apart from the others'.
# tests/python/test_layouts.py checks that from the executables.
set(layout_design
  0,0,0,0,aliased 0,16,16,32,aliased 0,32,32,48,aliased 0,48,48,16,aliased
  16,0,16,16,aliased 16,16,0,48,aliased 16,32,48,32,aliased 16,48,32,0,aliased
  32,0,32,32,aliased 32,16,48,0,aliased 32,32,0,16,aliased 32,48,16,48,aliased
  48,0,48,48,aliased 48,16,32,16,aliased 48,32,16,0,aliased 48,48,0,32,aliased
  0,0,0,16,apart 0,16,48,32,apart 0,32,16,48,apart 0,48,32,0,apart
  16,0,16,32,apart 16,16,32,16,apart 16,32,0,0,apart 16,48,48,48,apart
  32,0,32,48,apart 32,16,16,0,apart 32,32,48,16,apart 32,48,0,32,apart
  48,0,48,0,apart 48,16,0,48,apart 48,32,32,32,apart 48,48,16,16,apart)

# The core's objects but the routines' own, which each layout replaces.
set(core_objects "$<FILTER:$<TARGET_OBJECTS:arrays_vs_classes_core>,EXCLUDE,/xyz\\.cpp\\.o$>")

# A companion of its own from the two timed units built anew with ALIGNMENT after the user's
# flags, no link-time optimisation, and what else the caller sets on the code target.
function(arrays_vs_classes_layout name alignment)
  set(code arrays_vs_classes_${name}_code)
  add_library(${code} OBJECT "${PROJECT_SOURCE_DIR}/src/xyz.cpp" passes.cpp)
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
  list(GET run 0 operator_plus)
  list(GET run 1 add_arrays)
  list(GET run 2 array_pass)
  list(GET run 3 vector_pass)
  list(GET run 4 data)
  arrays_vs_classes_layout(layout_${index} 16)
  target_compile_definitions(arrays_vs_classes_layout_${index}_code PRIVATE ARRAYS_VS_CLASSES_LAYOUT
    ARRAYS_VS_CLASSES_PAD_operator_plus=${operator_plus}
    ARRAYS_VS_CLASSES_PAD_add_arrays=${add_arrays}
    ARRAYS_VS_CLASSES_PAD_array_pass=${array_pass}
    ARRAYS_VS_CLASSES_PAD_vector_pass=${vector_pass})
  string(APPEND layouts ",\n    {\"layout\": \"design ${index}\", \"role\": \"design\", \"data\": \"${data}\", "
                        "\"executable\": \"$<TARGET_FILE:arrays_vs_classes_bench_layout_${index}>\"}")
endforeach()

# What the causes suggest: every function and loop at the start of a line, the data where
# the user's build has it.
arrays_vs_classes_layout(aligned 64)
string(APPEND layouts ",\n    {\"layout\": \"aligned\", \"role\": \"aligned\", "
                      "\"executable\": \"$<TARGET_FILE:arrays_vs_classes_bench_aligned>\"}")

arrays_vs_classes_add_layouts()
