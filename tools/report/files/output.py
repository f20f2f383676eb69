"""The report's two files, verdicts.json and index.html, replaced together."""

import os
import shutil
from collections.abc import Mapping, Sequence

from tool_io import folder, replaced
from tool_io.measurements_file import NAME as MEASUREMENTS_FILE

VERDICTS_FILE = "verdicts.json"
PAGE_FILE = "index.html"


def write_report(directory: str, verdicts: str, page: str, inputs: Sequence[str] = ()) -> None:
    """Both files replaced, or neither: raises OSError, naming the file, with both as they
    were, folder.Busy while another run writes the folder, or folder.NotAReportFolder where it
    holds measurements that are none of inputs.

    A folder that is a generation link, or does not exist yet, gets a new generation holding
    both, and what the generation it replaces holds of inputs, which a reader sees whole or not
    at all. Any other folder is written in place, with no interrupt between the two files.
    """
    # All of both before anything is written. Outside text can hold a lone surrogate, which is no
    # character: it becomes '?', as on the terminal.
    contents = {
        PAGE_FILE: page.encode("utf-8", errors="replace"),
        VERDICTS_FILE: verdicts.encode("ascii"),
    }
    if folder.in_generations(directory):
        _write_generation(directory, contents, inputs)
        return
    with folder.held_in_place(directory):
        _refuse_other_measurements(directory, directory, inputs)
        folder.clean_temporaries(directory)
        # The page first: a reader that finds the new verdicts finds the new page.
        replaced.replace_together(directory, contents, folder.REPORT_TEMPORARIES)


def _refuse_other_measurements(directory: str, shown: str | None, inputs: Sequence[str]) -> None:
    """A report beside the layout runner's measurements is a report of them: one of other
    results would replace them, or sit beside them as if made from them."""
    if shown and os.path.exists(os.path.join(shown, MEASUREMENTS_FILE)):
        if not any(_inside(path, shown) for path in inputs):
            raise folder.NotAReportFolder(
                f"{directory} holds the measurements.json of another run, which this report is "
                "not made from: give -o another folder"
            )


def _write_generation(directory: str, contents: Mapping[str, bytes], inputs: Sequence[str]) -> None:
    with folder.held(directory, "report"):
        _refuse_other_measurements(directory, folder.current(directory), inputs)
        folder.clean(directory)
        generation = folder.new_generation(directory)
        try:
            earlier = folder.current(directory)
            if earlier and any(_inside(path, earlier) for path in inputs):
                folder.carry_over(earlier, generation, leave=contents)
            for name, content in contents.items():
                with open(os.path.join(generation, name), "wb") as file:
                    file.write(content)
            folder.publish(directory, generation)
        except BaseException:
            shutil.rmtree(generation, ignore_errors=True)
            raise


def _inside(path: str, directory: str) -> bool:
    return os.path.realpath(path).startswith(os.path.realpath(directory) + os.sep)
