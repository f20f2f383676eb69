"""The companion measured in every layout of its timed routines and loops.

Reads the list of layout executables the build writes, runs each in several processes in a
random order, counts what no layout moves under valgrind, and writes measurements.json for
the report.
"""

# The project's version, as CMake's project() gives it; ctest checks that the two agree.
__version__ = "1.0"
