"""What the report's tests share: the tool itself, run as a user runs it or loaded as a module."""

import importlib
import os
import subprocess
import sys


def setting(name):
    """A path CMake hands the tests; without it the test fails rather than skips."""
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run the report's tests through ctest")
    return value


REPORT_PY = setting("REPORT_PY")


def run_report(*args):
    return subprocess.run([sys.executable, REPORT_PY, *args], capture_output=True, text=True,
                          timeout=120, check=False)


def report_module():
    # No bytecode left beside the tool in the source tree.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.abspath(REPORT_PY)))
    return importlib.import_module("report")
