# The table of forms (bench/forms.json) as the build reads it: what the companion registers,
# what the layouts pad and what the layout runner is told. A malformed table stops configure
# with one line naming the table and the field.

# The tree the table's sources are named in, whichever directory includes this file.
set(ARRAYS_VS_CLASSES_FORMS_TREE "${CMAKE_CURRENT_LIST_DIR}/..")

# A field of form INDEX that must be a non-empty string, into OUT; PATTERN, when given, is what
# the whole of it must match (a C++ name, where the field becomes one, or one of its values).
function(arrays_vs_classes_form_field out table forms index field pattern)
  string(REPLACE "." ";" keys "${field}")
  string(JSON type ERROR_VARIABLE error TYPE "${forms}" ${index} ${keys})
  if(error OR NOT type STREQUAL "STRING")
    message(FATAL_ERROR "${table}: form ${index} has no ${field}")
  endif()
  string(JSON value GET "${forms}" ${index} ${keys})
  if(value STREQUAL "")
    message(FATAL_ERROR "${table}: form ${index} has no ${field}")
  endif()
  if(pattern AND NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${table}: form ${index}: ${field} \"${value}\" does not match ${pattern}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A source file of form INDEX (FIELD, a unit of the tree's src/ or bench/), into OUT; a loop's
# unit also needs the header beside it that declares the loop for the registration.
function(arrays_vs_classes_form_source out table forms index field)
  arrays_vs_classes_form_field(source "${table}" "${forms}" ${index} ${field}
    "^(src|bench)/[A-Za-z_][A-Za-z0-9_]*[.]cpp$")
  set(needed "${source}")
  if(field STREQUAL "loop.source")
    string(REGEX REPLACE "[.]cpp$" ".h" header "${source}")
    list(APPEND needed "${header}")
  endif()
  foreach(file IN LISTS needed)
    if(NOT EXISTS "${ARRAYS_VS_CLASSES_FORMS_TREE}/${file}")
      message(FATAL_ERROR "${table}: form ${index}: ${field} needs ${file}, which is not there")
    endif()
  endforeach()
  set(${out} "${source}" PARENT_SCOPE)
endfunction()

# Reads TABLE and sets, in the caller, each with the prefix PREFIX:
#   _forms      the table's list of forms as JSON text, for layouts.json;
#   _names      each form's name, as the results use it;
#   _elements   each form's element type;
#   _loops      each form's timed loop through the call, and _in_lines its loop in line, or
#               nullptr for a form whose loop in line is another's (loop.in_line_of): in line
#               there is no call and no result to pass, so the storage alone makes the loop;
#   _placed     the pad of every function the layouts move: each form's routine and loop, in
#               the table's order;
#   _sources    the units that hold those functions, each once, as the tree names them;
#   _headers    the headers that declare the loops, each once, for the registration.
function(arrays_vs_classes_read_forms table prefix)
  set(identifier "^[A-Za-z_][A-Za-z0-9_]*$")
  if(NOT EXISTS "${table}")
    message(FATAL_ERROR "${table}: no table of forms")
  endif()
  file(READ "${table}" text)
  string(JSON forms ERROR_VARIABLE error GET "${text}" forms)
  if(error)
    message(FATAL_ERROR "${table}: no forms")
  endif()
  string(JSON type TYPE "${text}" forms)
  string(JSON count LENGTH "${text}" forms)
  if(NOT type STREQUAL "ARRAY" OR count EQUAL 0)
    message(FATAL_ERROR "${table}: forms is not a list of forms")
  endif()
  math(EXPR last "${count} - 1")
  foreach(field IN ITEMS _names _elements _loops _in_lines _placed _sources _headers)
    set(${field})
  endforeach()
  set(storages)
  set(own_in_line)
  foreach(index RANGE ${last})
    # The two sides of the forms' 2 x 2: how an element is stored, how a result leaves.
    arrays_vs_classes_form_field(storage "${table}" "${forms}" ${index} storage "^(array|class)$")
    arrays_vs_classes_form_field(result "${table}" "${forms}" ${index} result "^(pointer|value)$")
    foreach(field IN ITEMS routine.name routine.symbol routine.signature loop.symbol loop.body)
      arrays_vs_classes_form_field(unused "${table}" "${forms}" ${index} ${field} "")
    endforeach()
    arrays_vs_classes_form_field(name "${table}" "${forms}" ${index} form "${identifier}")
    arrays_vs_classes_form_field(element "${table}" "${forms}" ${index} element "")
    arrays_vs_classes_form_field(loop "${table}" "${forms}" ${index} loop.name "${identifier}")
    string(JSON in_line ERROR_VARIABLE absent GET "${forms}" ${index} loop in_line)
    string(JSON in_line_of ERROR_VARIABLE absent_of GET "${forms}" ${index} loop in_line_of)
    if(absent AND absent_of)
      message(FATAL_ERROR "${table}: form ${index} has no loop.in_line nor loop.in_line_of")
    elseif(NOT absent AND NOT absent_of)
      message(FATAL_ERROR "${table}: form ${index} has both loop.in_line and loop.in_line_of")
    elseif(NOT absent)
      arrays_vs_classes_form_field(in_line "${table}" "${forms}" ${index} loop.in_line
        "${identifier}")
      list(APPEND own_in_line "${name}")
    else()
      # An earlier form of the same storage whose loop in line is its own.
      arrays_vs_classes_form_field(in_line_of "${table}" "${forms}" ${index} loop.in_line_of "")
      list(FIND _names "${in_line_of}" earlier)
      list(FIND own_in_line "${in_line_of}" own)
      if(earlier LESS 0 OR own LESS 0)
        message(FATAL_ERROR "${table}: form ${index}: loop.in_line_of \"${in_line_of}\" is no "
                            "earlier form with a loop in line of its own")
      endif()
      list(GET storages ${earlier} earlier_storage)
      if(NOT earlier_storage STREQUAL storage)
        message(FATAL_ERROR "${table}: form ${index}: loop.in_line_of \"${in_line_of}\" stores "
                            "its elements as ${earlier_storage}, not ${storage}")
      endif()
      set(in_line nullptr)
    endif()
    arrays_vs_classes_form_source(routine_source "${table}" "${forms}" ${index} routine.source)
    arrays_vs_classes_form_source(loop_source "${table}" "${forms}" ${index} loop.source)
    string(REGEX REPLACE "^.*/([^/]*)[.]cpp$" "\\1.h" loop_header "${loop_source}")
    arrays_vs_classes_form_field(routine_pad "${table}" "${forms}" ${index} routine.pad "${identifier}")
    arrays_vs_classes_form_field(loop_pad "${table}" "${forms}" ${index} loop.pad "${identifier}")
    list(APPEND _names "${name}")
    list(APPEND _elements "${element}")
    list(APPEND _loops "${loop}")
    list(APPEND _in_lines "${in_line}")
    list(APPEND _placed "${routine_pad}" "${loop_pad}")
    list(APPEND _sources "${routine_source}" "${loop_source}")
    list(APPEND _headers "${loop_header}")
    list(APPEND storages "${storage}")
  endforeach()
  list(REMOVE_DUPLICATES _sources)
  list(REMOVE_DUPLICATES _headers)
  set(unique ${_names})
  list(REMOVE_DUPLICATES unique)
  if(NOT unique STREQUAL _names)
    message(FATAL_ERROR "${table}: two forms have one name")
  endif()
  set(unique ${_placed})
  list(REMOVE_DUPLICATES unique)
  if(NOT unique STREQUAL _placed)
    message(FATAL_ERROR "${table}: two functions have one pad")
  endif()
  set(${prefix}_forms "${forms}" PARENT_SCOPE)
  foreach(field IN ITEMS _names _elements _loops _in_lines _placed _sources _headers)
    set(${prefix}${field} "${${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Writes to PATH the header the companion's registration loops over: a type for each form of
# the table, its name, element, loops and pair counter, and the forms as one std::tuple, in the
# table's order; HEADERS declare the loops.
function(arrays_vs_classes_write_forms_header path table names elements loops in_lines headers)
  set(types)
  set(content "#pragma once

// Made by the build from ${table}: change the table, not this file.

")
  # passes.h names the loops' type, pass<Element>.
  set(included passes.h ${headers})
  list(REMOVE_DUPLICATES included)
  foreach(header IN LISTS included)
    string(APPEND content "#include \"${header}\"\n")
  endforeach()
  string(APPEND content "
#include <tuple>
")
  foreach(name element loop in_line IN ZIP_LISTS names elements loops in_lines)
    string(APPEND content "
struct ${name}_form {
    using element = ${element};
    static constexpr const char* name = \"${name}\";
    // The form's time an element in the pair benchmark's quads.
    static constexpr const char* counter = \"${name}_ns\";
    static constexpr pass<element> call = ${loop};
    // nullptr where the form's loop in line is another form's.
    static constexpr pass<element> in_line = ${in_line};
};
")
    list(APPEND types "${name}_form")
  endforeach()
  list(JOIN types ", " types)
  string(APPEND content "
// Every form, the first one's sums the ones every form's must match.
using forms = std::tuple<${types}>;
")
  file(CONFIGURE OUTPUT "${path}" CONTENT "${content}" @ONLY)
endfunction()

# Writes to PATH the header that carries the table's list of forms (FORMS, the JSON text
# arrays_vs_classes_read_forms gives) into the results' context, so that the report learns the
# forms from the results themselves rather than from a list of its own.
function(arrays_vs_classes_write_forms_table_header path table forms)
  # A raw string holds the JSON as it is; its delimiter is one no table's text contains.
  if(forms MATCHES "\\)forms_table\"")
    message(FATAL_ERROR "${table}: the table's text holds the header's own delimiter")
  endif()
  # One line, as the console prints the context line by line; no JSON string holds a newline.
  string(REGEX REPLACE "\n[ ]*" "" forms "${forms}")
  file(CONFIGURE OUTPUT "${path}" CONTENT "#pragma once

// Made by the build from ${table}: change the table, not this file.

namespace forms_table {
// The table's list of forms, as JSON.
constexpr const char* json = R\"forms_table(@forms@)forms_table\";
} // namespace forms_table
" @ONLY)
endfunction()
