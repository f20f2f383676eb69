# Whether the measured code is optimised: the program's own setting, said at
# configure.

# Times from unoptimised code say little about either form.
function(arrays_vs_classes_warn_if_unoptimised)
  if(CMAKE_CONFIGURATION_TYPES)
    message(STATUS "arrays_vs_classes: the Debug configuration builds the measured code "
                   "without optimisation; its times say little")
    return()
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  # The last optimisation flag given is the one that holds.
  string(REGEX MATCHALL "[-/]O[^ ]*" levels "${flags}")
  list(POP_BACK levels level)
  # Any level but -O0 is one the compiler itself calls optimising (__OPTIMIZE__).
  if(NOT level MATCHES "^(-O|-O[1-9]|-Os|-Oz|-Og|-Ofast|/O[12x])$")
    message(WARNING "arrays_vs_classes: the measured code is built without optimisation "
                    "(CMAKE_BUILD_TYPE '${CMAKE_BUILD_TYPE}', flags '${flags}'): its times "
                    "say little about either form")
  endif()
endfunction()
