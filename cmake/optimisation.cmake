# Whether the measured code is optimised, and what link-time optimisation does
# for this build: the program's own settings, said at configure.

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

# Link-time optimisation is set for the optimised configurations only; an ON for
# a build that never uses it would mislead. Reads TARGET's properties, so the
# line says what the build does.
function(arrays_vs_classes_say_lto target)
  if(NOT ARRAYS_VS_CLASSES_LTO)
    message(STATUS "arrays_vs_classes: link-time optimisation: ${ARRAYS_VS_CLASSES_LTO}")
    return()
  endif()
  if(CMAKE_CONFIGURATION_TYPES)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(configs ${CMAKE_BUILD_TYPE})
  endif()
  set(optimised)
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    get_target_property(lto ${target} INTERPROCEDURAL_OPTIMIZATION_${upper})
    if(lto)
      list(APPEND optimised ${config})
    endif()
  endforeach()
  list(JOIN optimised ", " optimised)
  list(JOIN configs ", " configs)
  if(optimised AND CMAKE_CONFIGURATION_TYPES)
    set(state "ON for the optimised configurations (${optimised})")
  elseif(optimised)
    set(state ON)
  elseif(CMAKE_CONFIGURATION_TYPES)
    set(state "off for every configuration (${configs})")
  else()
    set(state "off for this build type (${configs})")
  endif()
  message(STATUS "arrays_vs_classes: link-time optimisation: ${state}")
endfunction()
