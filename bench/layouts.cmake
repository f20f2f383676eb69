# The companion again in other layouts: the same instructions, with the timed routines and
# loops at other places in a 64-byte line. Only the two units that hold them are built
# anew for each layout, with padding before each routine and loop, no link-time
# optimisation (whose code placement no flag controls) and 16-byte alignment after the
# user's own flags, so that a -falign-functions=64 there cannot pin every layout to one
# place. The report measures them all; the user's build is the layout called "as built".

if(NOT ARRAYS_VS_CLASSES_REPORT_ENABLED)
  return()
endif()
set(layouts "{\"layout\": \"as built\", \"executable\": \"$<TARGET_FILE:arrays_vs_classes_bench>\"}")
set(layout_targets arrays_vs_classes_bench)
# What the layout runner reads: every layout's executable, the user's build first.
set(layout_list "${CMAKE_CURRENT_BINARY_DIR}/$<CONFIG>/layouts.json")
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  message(STATUS "arrays_vs_classes: the report measures the build as it is alone: padding "
                 "layouts need GCC or Clang and ELF")
  file(GENERATE OUTPUT "${layout_list}" CONTENT "[\n  ${layouts}\n]\n")
  return()
endif()

# Bytes of padding before operator+, add_arrays, array_pass and vector_pass. The first two
# take every pair of 16-byte slots; the loops' pads are scattered so that each loop too
# lands in every slot, not in step with the routines.
set(layout_pads
  0,0,0,0 0,16,16,48 0,32,32,32 0,48,48,16
  16,0,32,16 16,16,48,0 16,32,0,48 16,48,16,32
  32,0,16,32 32,16,0,16 32,32,48,0 32,48,32,48
  48,0,48,48 48,16,32,32 48,32,16,16 48,48,0,0)

# The core's objects but the routines' own, which each layout replaces.
set(core_objects "$<FILTER:$<TARGET_OBJECTS:arrays_vs_classes_core>,EXCLUDE,/xyz\\.cpp\\.o$>")

set(index 0)
foreach(pads IN LISTS layout_pads)
  math(EXPR index "${index} + 1")
  string(REPLACE "," ";" pads "${pads}")
  set(code arrays_vs_classes_layout_${index}_code)
  add_library(${code} OBJECT "${PROJECT_SOURCE_DIR}/src/xyz.cpp" passes.cpp)
  target_link_libraries(${code} PRIVATE arrays_vs_classes_core)
  arrays_vs_classes_target_options(${code})
  list(GET pads 0 operator_plus)
  list(GET pads 1 add_arrays)
  list(GET pads 2 array_pass)
  list(GET pads 3 vector_pass)
  target_compile_definitions(${code} PRIVATE ARRAYS_VS_CLASSES_LAYOUT
    ARRAYS_VS_CLASSES_PAD_operator_plus=${operator_plus}
    ARRAYS_VS_CLASSES_PAD_add_arrays=${add_arrays}
    ARRAYS_VS_CLASSES_PAD_array_pass=${array_pass}
    ARRAYS_VS_CLASSES_PAD_vector_pass=${vector_pass})
  target_compile_options(${code} PRIVATE -falign-functions=16 -falign-loops=16)
  arrays_vs_classes_without_lto(${code})

  set(executable arrays_vs_classes_bench_layout_${index})
  add_executable(${executable} $<TARGET_OBJECTS:${code}>)
  target_link_libraries(${executable} PRIVATE arrays_vs_classes_companion_main
    arrays_vs_classes_companion ${core_objects}
    benchmark::benchmark)
  arrays_vs_classes_target_options(${executable})
  list(APPEND layout_targets ${executable})
  set_target_properties(${executable} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    "${CMAKE_CURRENT_BINARY_DIR}/layouts")
  string(APPEND layouts ",\n  {\"layout\": \"padded ${operator_plus} ${add_arrays} ${array_pass} ${vector_pass}\", "
                        "\"executable\": \"$<TARGET_FILE:${executable}>\"}")
endforeach()

file(GENERATE OUTPUT "${layout_list}" CONTENT "[\n  ${layouts}\n]\n")
