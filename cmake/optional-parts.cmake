# The program needs a compiler and nothing else; each other part of the project
# is built when what it needs is there, and configure says so in one line.

# A part's switch: AUTO builds it when its packages are installed, ON makes a
# missing package a configure error, OFF leaves it out.
function(arrays_vs_classes_part_option variable description)
  set(${variable} AUTO CACHE STRING "Build ${description}: AUTO, ON or OFF")
  set_property(CACHE ${variable} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# Adds the packages to the list LIST when the variable FOUND is false.
macro(arrays_vs_classes_lacks list found)
  if(NOT ${found})
    list(APPEND ${list} ${ARGN})
  endif()
endmacro()

# Adds the packages to the list LIST when the file at the path in the variable
# PATH is not there: not found, or given as a path that does not exist.
macro(arrays_vs_classes_lacks_file list path)
  if(NOT ${path} OR NOT EXISTS "${${path}}")
    list(APPEND ${list} ${ARGN})
  endif()
endmacro()

# Adds packages to those configure's last line names for the skipped parts.
function(arrays_vs_classes_skipped_part_lacks)
  set_property(GLOBAL APPEND PROPERTY ARRAYS_VS_CLASSES_SKIPPED_PARTS_LACK ${ARGN})
endfunction()

# One command for every skipped part, so that a user installs once rather than
# meet each part's lack in turn.
function(arrays_vs_classes_say_what_skipped_parts_lack)
  get_property(packages GLOBAL PROPERTY ARRAYS_VS_CLASSES_SKIPPED_PARTS_LACK)
  if(packages)
    list(REMOVE_DUPLICATES packages)
    list(JOIN packages " " packages)
    message(STATUS "arrays_vs_classes: to build every skipped part: apt-get install ${packages}")
  endif()
endfunction()

# Decides whether a part is built from its switch and the Debian packages it
# still lacks, sets VARIABLE_ENABLED in the caller's scope and prints one line.
# Usage: arrays_vs_classes_decide_part(VARIABLE NAME [MISSING package...])
function(arrays_vs_classes_decide_part variable name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "MISSING")
  string(TOUPPER "${${variable}}" mode)
  list(REMOVE_DUPLICATES arg_MISSING)
  list(JOIN arg_MISSING " " missing)
  set(enabled OFF)
  if(mode STREQUAL "OFF")
    message(STATUS "arrays_vs_classes: ${name}: off (${variable}=OFF)")
  elseif(NOT mode MATCHES "^(AUTO|ON)$")
    message(FATAL_ERROR "arrays_vs_classes: ${variable} is '${${variable}}'; use AUTO, ON or OFF")
  elseif(missing AND mode STREQUAL "ON")
    # The leading blank keeps CMake from wrapping the line.
    message(FATAL_ERROR " arrays_vs_classes: ${name} cannot be built without Debian's "
                        "${missing}: apt-get install ${missing}")
  elseif(missing)
    message(STATUS "arrays_vs_classes: ${name}: skipped (apt-get install ${missing} to build it)")
    arrays_vs_classes_skipped_part_lacks(${arg_MISSING})
  else()
    message(STATUS "arrays_vs_classes: ${name}: built")
    set(enabled ON)
  endif()
  set(${variable}_ENABLED ${enabled} PARENT_SCOPE)
endfunction()

# The first python3 on PATH may be another interpreter without Debian's
# modules: take the first one, on PATH or Debian's own, that imports them all.
# Sets ARRAYS_VS_CLASSES_PYTHON in the cache, or to a -NOTFOUND value.
function(arrays_vs_classes_find_python)
  set(modules ${ARGN})
  list(JOIN modules ", " imports)
  if(ARRAYS_VS_CLASSES_PYTHON)
    set(candidates "${ARRAYS_VS_CLASSES_PYTHON}")
  else()
    set(candidates)
    if(CMAKE_HOST_WIN32)
      set(path "$ENV{PATH}")
    else()
      string(REPLACE ":" ";" path "$ENV{PATH}")
    endif()
    foreach(directory IN LISTS path ITEMS /usr/bin)
      if(EXISTS "${directory}/python3" AND NOT IS_DIRECTORY "${directory}/python3")
        list(APPEND candidates "${directory}/python3")
      endif()
    endforeach()
  endif()
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND "${candidate}" -c "import ${imports}"
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      set(ARRAYS_VS_CLASSES_PYTHON "${candidate}" CACHE FILEPATH
        "Python 3 interpreter with the report's modules" FORCE)
      return()
    endif()
  endforeach()
  set(ARRAYS_VS_CLASSES_PYTHON ARRAYS_VS_CLASSES_PYTHON-NOTFOUND CACHE FILEPATH
    "Python 3 interpreter with the report's modules" FORCE)
endfunction()
