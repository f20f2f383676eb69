"""python3 -m report.forecast REQUEST.json: what the layout runner's calibration says, by the
report's own reading of the results and its own model: how far the ratio moves from process
to process, what the probe saw, and the precision the run's settings will reach. The runner
runs it once its calibration's processes are done, and prints its lines as they are.

REQUEST.json holds "results", the calibration processes' results files; "passes", how many
passes the report will judge; "design", each layout of the design as "placement" (by name,
"address" and "size") and whether its data is "aliased"; and "settings", two of them, the
run's and twice its processes, each its "processes" a layout, the "answer_processes" the
answer rests on and the "seconds" the run would take. A failure is one line on standard error
and status 1."""

import math
import statistics
import sys
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

from tool_io import console
from tool_io.console import duration
from tool_io.forms import Forms
from tool_io.input_file import BadInput, parse_json

from report.model import pairs, precision
from report.model.placement_factors import DATA_FACTOR, code_levels
from report.reading.companion_json import load_document
from report.reading.form_table import program_names
from report.reading.results import Key, Placement

# Its lines are the calibration's own, and so are its errors.
PROG = "calibration"


class NoForecast(Exception):
    """What the calibration measured says nothing of the noise; the message is one line."""


@dataclass(frozen=True)
class Noise:
    # The standard deviation of the log ratio between processes, pooled over the warm sizes,
    # and at each size.
    spread: float
    spreads: dict[int, float]
    # The lowest and the highest probe time over every repetition; None without the probe.
    probe_ns: tuple[float, float] | None


@dataclass(frozen=True)
class Setting:
    """A run's processes a layout, the processes the answer rests on, and how long it takes."""

    processes: int
    answer_processes: int
    seconds: float


def process_figures(document: Any, path: str) -> tuple[dict[int, float], list[float]]:
    """One process's log ratio, xyz over array, at each warm size, and every probe time of its
    quads: the ratio from its quads where it has them, as the report takes it, else from the
    medians of the forms timed apart."""
    results = load_document(document, path)
    samples = results.samples

    def median_ns(key: Key) -> float:
        return statistics.median(sample.ns for sample in samples[key])

    names = program_names(results.forms)
    ratios = {}
    for form, kind, state, elements in samples:
        xyz: Key = (names[1], kind, state, elements)
        if (form, kind, state) == (names[0], "call", "warm") and xyz in samples:
            quads = results.quads.get((state, elements))
            ratios[elements] = (
                statistics.median(pairs.log_ratio(quad, names) for quad in quads)
                if quads
                else math.log(median_ns(xyz) / median_ns((form, kind, state, elements)))
            )
    probes = [quad.probe_ns for quads in results.quads.values() for quad in quads]
    return ratios, probes


def spreads(per_process: Sequence[Mapping[int, float]]) -> tuple[float, dict[int, float]]:
    """The standard deviation of the log ratios between processes, pooled over the sizes
    (each about its own mean), and at each size measured by at least two processes."""
    sizes = sorted({size for ratios in per_process for size in ratios})
    by_size = {size: [r[size] for r in per_process if size in r] for size in sizes}
    measured = {size: values for size, values in by_size.items() if len(values) > 1}
    if not measured:
        raise NoForecast("no warm pass measured in two processes")
    squares = sum(statistics.variance(values) * (len(values) - 1) for values in measured.values())
    freedom = sum(len(values) - 1 for values in measured.values())
    each = {size: statistics.stdev(values) for size, values in measured.items()}
    return math.sqrt(squares / freedom), each


def noise(paths: Sequence[str]) -> Noise:
    """The noise of the calibration's processes, from their results files."""
    ratios, probes = [], []
    for path in paths:
        ratio, probe = process_figures(parse_json(path), path)
        ratios.append(ratio)
        probes.extend(probe)
    spread, each = spreads(ratios)
    return Noise(spread, each, (min(probes), max(probes)) if probes else None)


def levels(spots: Mapping[str, Placement], forms: Forms, aliased: bool) -> dict[str, float | None]:
    """A layout of the design's levels of the model's factors, as its executable places its
    code and its data level places the buffers."""
    found = code_levels(spots, forms, program_names(forms))
    found[DATA_FACTOR.name] = 1.0 if aliased else 0.0
    return found


def lines(
    found: Noise,
    passes: int,
    design: Sequence[Mapping[str, float | None]],
    settings: Sequence[Setting],
) -> list[str]:
    """What the calibration says: the noise, then the precision and the time, at the run's
    processes and at twice as many."""
    sizes = ", ".join(map(str, sorted(found.spreads)))
    low, high = min(found.spreads.values()), max(found.spreads.values())
    each = f"; {low:.1%} to {high:.1%} by size" if f"{low:.1%}" != f"{high:.1%}" else ""
    said = (
        f"calibration: the ratio differs between processes by {found.spread:.1%} (standard "
        f"deviation, warm passes of {sizes} elements{each})"
    )
    if found.probe_ns:
        low_ns, high_ns = found.probe_ns
        said += f"; the probe beside the quads took {low_ns:.3g} to {high_ns:.3g} ns a step"
    # Without the design the answer is the user's build's own, from its processes alone.
    leverage, parameters = precision.answer_leverage(design) if design else (1.0, 1)
    level = precision.confidence(passes)

    def half(count: int) -> float | None:
        if design:
            return precision.design_half_width(
                found.spread, leverage, count, len(design), parameters, level
            )
        return precision.half_width(found.spread, leverage, count, count - parameters, level)

    run, more = settings
    if half(run.answer_processes) is None:
        return [
            said,
            f"the design's {len(design)} layouts are too few to give the answer an interval",
        ]

    def reach(setting: Setting) -> str:
        width = half(setting.answer_processes)
        assert width is not None
        return f"about ±{width:.1%}, in about {duration(setting.seconds)}"

    outlook = (
        f"at this noise the answer's {level:.1%} interval will be {reach(run)} with "
        f"{run.processes} processes a layout; twice as many (--processes {more.processes}; for "
        f"the report target {precision.REPORT_SETTING}={more.processes}) would give "
        f"{reach(more)}"
    )
    return [said, outlook]


def forecast(request: Any, path: str) -> list[str]:
    """The lines a request of the runner's calibration gives."""
    try:
        results = [str(name) for name in request["results"]]
        passes = int(request["passes"])
        placements = [
            (
                {
                    name: Placement(int(spot["address"]), int(spot["size"]))
                    for name, spot in layout["placement"].items()
                },
                layout["aliased"] is True,
            )
            for layout in request["design"]
        ]
        run, more = (Setting(**setting) for setting in request["settings"])
    except (KeyError, TypeError, ValueError, AttributeError):
        raise BadInput(f"{path}: not a calibration's request") from None
    found = noise(results)
    # The calibration's processes are the user's build's, whose results name its forms.
    forms = load_document(parse_json(results[0]), results[0]).forms
    design = [levels(spots, forms, aliased) for spots, aliased in placements]
    return lines(found, passes, design, [run, more])


def main(argv: Sequence[str]) -> int:
    if len(argv) != 1:
        console.complain(PROG, "usage: python3 -m report.forecast REQUEST.json")
        return 2
    try:
        said = forecast(parse_json(argv[0]), argv[0])
    except (BadInput, NoForecast) as error:
        console.complain(PROG, str(error))
        return 1
    console.say("\n".join(said), "the calibration's lines")
    return 0


if __name__ == "__main__":
    sys.exit(console.entry(PROG, lambda argv: main(sys.argv[1:] if argv is None else argv)))
