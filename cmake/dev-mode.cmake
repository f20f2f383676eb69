# Everything around the program: the tests, the companion benchmark, the
# report and lint. Each optional part is built when what it needs is installed, and
# configure says so in one line, then names in a last line every package the
# skipped parts lack.

include("${CMAKE_CURRENT_LIST_DIR}/optional-parts.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/report-settings.cmake")

# The program needs only a compiler; everything else is optional. AUTO builds a
# part when what it needs is installed, ON makes a missing need an error.
arrays_vs_classes_part_option(ARRAYS_VS_CLASSES_TESTS "the tests")
arrays_vs_classes_part_option(ARRAYS_VS_CLASSES_COMPANION "the companion benchmark on Google Benchmark")
arrays_vs_classes_part_option(ARRAYS_VS_CLASSES_REPORT "the report made from the companion's results")

# What each optional part still lacks, as the Debian packages that bring it.
find_package(benchmark QUIET)
arrays_vs_classes_lacks(companion_missing benchmark_FOUND libbenchmark-dev)
arrays_vs_classes_decide_part(ARRAYS_VS_CLASSES_COMPANION "the companion benchmark"
  MISSING ${companion_missing})

arrays_vs_classes_find_python(matplotlib scipy jinja2 statsmodels)
arrays_vs_classes_lacks(report_missing ARRAYS_VS_CLASSES_COMPANION_ENABLED libbenchmark-dev)
arrays_vs_classes_lacks(report_missing ARRAYS_VS_CLASSES_PYTHON python3-matplotlib python3-scipy python3-jinja2
  python3-statsmodels)
arrays_vs_classes_decide_part(ARRAYS_VS_CLASSES_REPORT "the report" MISSING ${report_missing})

find_package(GTest QUIET)
arrays_vs_classes_lacks(tests_missing GTest_FOUND libgtest-dev)
if(NOT CMAKE_CROSSCOMPILING)
  # Counts the calls each pass makes; it cannot run a program built for another machine.
  find_program(ARRAYS_VS_CLASSES_VALGRIND valgrind)
  arrays_vs_classes_lacks_file(tests_missing ARRAYS_VS_CLASSES_VALGRIND valgrind)
endif()
arrays_vs_classes_decide_part(ARRAYS_VS_CLASSES_TESTS "the tests" MISSING ${tests_missing})

# The report's tests come with the tests and the report. When either is
# skipped they are too, and what they lack still joins the last line.
string(TOUPPER "${ARRAYS_VS_CLASSES_TESTS} ${ARRAYS_VS_CLASSES_REPORT}" report_tests_modes)
if(NOT report_tests_modes MATCHES "OFF")
  find_program(ARRAYS_VS_CLASSES_CHROMIUM NAMES chromium chromium-browser)
  find_file(ARRAYS_VS_CLASSES_COMPARE_PY compare.py PATHS /usr/share/benchmark NO_DEFAULT_PATH)
  arrays_vs_classes_lacks_file(report_tests_missing ARRAYS_VS_CLASSES_CHROMIUM chromium)
  arrays_vs_classes_lacks_file(report_tests_missing ARRAYS_VS_CLASSES_COMPARE_PY libbenchmark-tools)
  if(ARRAYS_VS_CLASSES_TESTS_ENABLED AND ARRAYS_VS_CLASSES_REPORT_ENABLED)
    set(report_tests "${ARRAYS_VS_CLASSES_TESTS}")
    arrays_vs_classes_decide_part(report_tests "the report's tests" MISSING ${report_tests_missing})
  else()
    arrays_vs_classes_skipped_part_lacks(${report_tests_missing})
  endif()
endif()

# The tests run the companion and every layout, so a build with the tests builds them all.
# Without the tests the build is the program alone, and the companion and the report are
# built when their targets are asked for.
if(ARRAYS_VS_CLASSES_TESTS_ENABLED)
  add_subdirectory(bench)
else()
  add_subdirectory(bench EXCLUDE_FROM_ALL)
  if(ARRAYS_VS_CLASSES_COMPANION_ENABLED)
    set(on_request arrays_vs_classes_bench)
    if(ARRAYS_VS_CLASSES_REPORT_ENABLED)
      list(APPEND on_request report)
    endif()
    list(JOIN on_request " and --target " on_request)
    message(STATUS "arrays_vs_classes: without the tests the build is the program alone; "
                   "the other parts are built with --target ${on_request}")
  endif()
endif()

if(ARRAYS_VS_CLASSES_TESTS_ENABLED)
  enable_testing()
  add_subdirectory(tests)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/lint-targets.cmake")

arrays_vs_classes_say_what_skipped_parts_lack()
