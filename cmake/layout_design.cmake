# The layouts' design: an orthogonal array, L32(2^1 4^9) for up to nine functions and
# L64(2^1 4^20) for up to twenty, of which each function the layouts move takes one four-level
# column (its 16-byte slot in a line) and the two-level column says where the two sources and
# the sum of every pass sit in a page.
#
# A run is a number from 0 to 31, five bits (0 to 63, six bits, in L64). Each four-level column
# is made of two parities of those bits, each picked by a mask: the level is
# parity(run & first) + 2 parity(run & second). Two columns are orthogonal (every pair of their
# levels occurs equally often) when their four masks are independent over GF(2), and a column
# is orthogonal to the data column, the run's top bit, when neither its masks nor their sum is
# that bit: the nine pairs below are nine lines of PG(4,2) that share no point, none through
# the point 16, which is as many as there are. So every factor's effect is estimated apart
# from the others' for up to nine functions, the routines and loops of four forms and one more.
set(ARRAYS_VS_CLASSES_DESIGN_MASKS 1,2 4,8 5,10 6,17 7,24 9,18 11,21 13,20 14,19)
set(ARRAYS_VS_CLASSES_DESIGN_RUNS 32)
# Past nine, twice the runs: PG(5,2) is spread by 21 lines that share no point, the cosets of
# the order-3 subgroup of GF(64)*, {g^i, g^(i+21), g^(i+42)} for g a root of the primitive
# x^6 + x + 1; all but the one through the point 32 give 20 columns.
set(ARRAYS_VS_CLASSES_DESIGN_WIDE_RUNS 64)

# The masks of L64's 20 columns into OUT, as ARRAYS_VS_CLASSES_DESIGN_MASKS holds L32's.
function(arrays_vs_classes_wide_masks out)
  set(powers)
  set(power 1)
  foreach(exponent RANGE 62)
    list(APPEND powers ${power})
    math(EXPR power "${power} << 1")
    if(power GREATER_EQUAL 64)
      math(EXPR power "${power} ^ 67")
    endif()
  endforeach()
  # The data column is the point 32, on the line of its exponent's coset.
  list(FIND powers 32 data_exponent)
  math(EXPR data_coset "${data_exponent} % 21")
  set(masks)
  foreach(coset RANGE 20)
    math(EXPR second_exponent "${coset} + 21")
    list(GET powers ${coset} first)
    list(GET powers ${second_exponent} second)
    if(NOT coset EQUAL data_coset)
      list(APPEND masks "${first},${second}")
    endif()
  endforeach()
  set(${out} "${masks}" PARENT_SCOPE)
endfunction()

function(arrays_vs_classes_parity out value)
  math(EXPR folded "${value} ^ (${value} >> 1)")
  math(EXPR folded "${folded} ^ (${folded} >> 2)")
  math(EXPR folded "(${folded} ^ (${folded} >> 4)) & 1")
  set(${out} ${folded} PARENT_SCOPE)
endfunction()

# The design for FUNCTIONS functions into OUT, a run an item: each function's pad in bytes (0,
# 16, 32 or 48), then the data level, all joined by commas, the first half of the runs with the
# buffers at one offset of a page (aliased), the second half with them apart.
function(arrays_vs_classes_layout_design out functions)
  arrays_vs_classes_wide_masks(masks)
  list(LENGTH masks most)
  if(functions GREATER most OR functions LESS 1)
    message(FATAL_ERROR "arrays_vs_classes: the layouts' design places 1 to ${most} functions, "
                        "not ${functions}")
  endif()
  set(runs ${ARRAYS_VS_CLASSES_DESIGN_WIDE_RUNS})
  list(LENGTH ARRAYS_VS_CLASSES_DESIGN_MASKS narrow)
  # As few runs as balance the functions: a table of four forms keeps its 32 layouts.
  if(functions LESS_EQUAL narrow)
    set(masks ${ARRAYS_VS_CLASSES_DESIGN_MASKS})
    set(runs ${ARRAYS_VS_CLASSES_DESIGN_RUNS})
  endif()
  list(SUBLIST masks 0 ${functions} columns)
  math(EXPR half "${runs} / 2")
  math(EXPR last_run "${runs} - 1")
  set(design)
  foreach(run RANGE ${last_run})
    set(levels)
    foreach(masks IN LISTS columns)
      string(REPLACE "," ";" masks "${masks}")
      list(GET masks 0 first)
      list(GET masks 1 second)
      math(EXPR low "${run} & ${first}")
      math(EXPR high "${run} & ${second}")
      arrays_vs_classes_parity(low ${low})
      arrays_vs_classes_parity(high ${high})
      math(EXPR pad "16 * (${low} + 2 * ${high})")
      list(APPEND levels ${pad})
    endforeach()
    if(run LESS half)
      list(APPEND levels aliased)
    else()
      list(APPEND levels apart)
    endif()
    list(JOIN levels "," levels)
    list(APPEND design "${levels}")
  endforeach()
  set(${out} "${design}" PARENT_SCOPE)
endfunction()

# cmake -DFORMS=TABLE -DOUTPUT=FILE -P layout_design.cmake writes TABLE's placed functions'
# pads, one line, then the design, a run a line: what the build would lay out for that table.
# With -DFUNCTIONS=N in place of FORMS, the design for N functions, under a line of their
# numbers.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(DEFINED FUNCTIONS)
    set(table_placed)
    foreach(function RANGE 1 ${FUNCTIONS})
      list(APPEND table_placed ${function})
    endforeach()
  else()
    include("${CMAKE_CURRENT_LIST_DIR}/forms.cmake")
    arrays_vs_classes_read_forms("${FORMS}" table)
  endif()
  list(LENGTH table_placed functions)
  arrays_vs_classes_layout_design(design ${functions})
  list(JOIN table_placed "," placed)
  list(JOIN design "\n" design)
  file(WRITE "${OUTPUT}" "${placed},data\n${design}\n")
endif()
