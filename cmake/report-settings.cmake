# The report target's settings, checked when configure reads them rather than when the
# layout runner rejects them at the end of a build.

# Stops configure, in one line naming VARIABLE, its value and the bounds, unless VARIABLE
# holds a whole number from LOW to HIGH, written as the runner's options read back: no sign and
# no leading zero, which CMake's comparisons would pass as another number.
function(arrays_vs_classes_require_whole_number variable low high)
  set(value "${${variable}}")
  if(NOT value MATCHES "^(0|[1-9][0-9]*)$" OR value LESS low OR value GREATER high)
    # The leading blank keeps CMake from wrapping the line.
    message(FATAL_ERROR " arrays_vs_classes: ${variable} is '${value}'; "
                        "use a whole number from ${low} to ${high}, without leading zeros")
  endif()
endfunction()
