"""From the companion benchmark's JSON results to verdicts: array against xyz.

Run as ``python3 -m report [-o DIR] RESULTS.json [MORE.json ...]`` from this folder's parent,
one results file per build. Writes DIR/index.html and DIR/verdicts.json and prints the headline
and the verdict table; DIR defaults to the directory of the first results file.

The steps, each a package that imports only those before it: reading (the results, checked),
model (the statistics and the judgement), words (the headline and the tables) and files (the
page and verdicts.json).
"""

# The project's version, as CMake's project() gives it; ctest checks that the two agree.
__version__ = "1.0"
