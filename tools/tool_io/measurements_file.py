"""What the layout runner writes and the report reads of measurements.json: its name, its
format, and the bounds the two hold it to."""

NAME = "measurements.json"
# The version of its layout; the report refuses any other, written by another runner.
FORMAT = 2
# The most runs of the program the runner makes (--program-runs): the jackknife of their
# ratio's interval takes time with the square of the runs, a few seconds at this many.
MAX_PROGRAM_RUNS = 20_000
