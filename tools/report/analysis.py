"""Each build's results turned into verdicts, the cold pass's parts, the spread of the program's
own ratio and the warnings about how far to trust them; the results are left as they are."""

import os
import re
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

from report import stats
from report.results import ELEMENT_COUNT, FORMS, Results, is_number, printable
from report.stats import Decomposition, Spread

# compare.py calls fewer than 9 repetitions unreliable.
OPTIMAL_REPETITIONS = 9
CV_LIMIT = 0.10
OPTIMISED = re.compile(r"-O|-O[1-9]|-O[szg]|-Ofast|/O[12x]")


@dataclass(frozen=True)
class Verdict:
    """Array against xyz through the call for one pass of one build."""

    build: str
    state: str
    elements: int
    array_ns: float
    xyz_ns: float
    ratio: float
    ci_low: float | None
    ci_high: float | None
    p_value: float | None
    verdict: str
    repetitions: int
    cv: float


@dataclass(frozen=True)
class BuildReport:
    """What the report says of one build."""

    results: Results
    label: str
    verdicts: tuple[Verdict, ...]
    decomposition: Mapping[str, Decomposition | None]
    spread: Spread | None
    warnings: tuple[str, ...]


def labels(builds: Sequence[Results]) -> list[str]:
    """Each build by its compiler, or its file's name; builds that share one get their paths."""
    found = []
    for build in builds:
        compiler = build.context.get("compiler")
        label = compiler if isinstance(compiler, str) and compiler else os.path.basename(build.path)
        found.append(printable(label, 80))
    return [
        label if found.count(label) == 1 else f"{label} ({printable(build.path, 120)})"
        for label, build in zip(found, builds)
    ]


def compare_pass(build: Results, label: str, state: str, elements: int) -> Verdict | None:
    """Array against xyz through the call for one pass, or None if a form is missing."""
    array = build.samples.get(("array", "call", state, elements))
    xyz = build.samples.get(("xyz", "call", state, elements))
    if not array or not xyz:
        return None
    a = [s.ns for s in array]
    x = [s.ns for s in xyz]
    ratio = stats.median(x) / stats.median(a)
    p = stats.p_value(a, x)
    low, high = stats.ratio_interval(a, x)
    return Verdict(
        build=label,
        state=state,
        elements=elements,
        array_ns=stats.median(a) / elements,
        xyz_ns=stats.median(x) / elements,
        ratio=ratio,
        ci_low=low,
        ci_high=high,
        p_value=p,
        verdict=stats.verdict_of(ratio, p),
        repetitions=min(len(a), len(x)),
        cv=max(stats.coefficient_of_variation(a) or 0.0, stats.coefficient_of_variation(x) or 0.0),
    )


def decomposition(build: Results, form: str) -> Decomposition | None:
    """A cold pass of the program's size split into the additions, the call and the first touch."""

    def med(kind: str, state: str, field: str = "ns") -> float | None:
        found = build.samples.get((form, kind, state, ELEMENT_COUNT), ())
        values = [v for v in (getattr(s, field) for s in found) if v is not None]
        if not values:
            return None
        return stats.median(values) / (ELEMENT_COUNT if field == "ns" else 1)

    in_line, warm, cold = med("in_line", "warm"), med("call", "warm"), med("call", "cold")
    if in_line is None or warm is None or cold is None:
        return None
    return stats.decompose(
        in_line, warm, cold, med("call", "cold", "faults"), med("call", "warm", "faults")
    )


def program_spread(build: Results) -> Spread | None:
    """The ratio the program prints for one cold pass of each form, or None without both."""
    array = build.samples.get(("array", "call", "cold", ELEMENT_COUNT))
    xyz = build.samples.get(("xyz", "call", "cold", ELEMENT_COUNT))
    if not array or not xyz:
        return None
    return stats.clock_spread([s.ns for s in array], [s.ns for s in xyz])


def last_optimisation(flags: str) -> str:
    levels = re.findall(r"(?:^|\s)([-/]O\S*)", flags)
    return levels[-1] if levels else ""


def trust_warnings(build: Results, verdicts: Sequence[Verdict]) -> list[str]:
    context = build.context
    warnings = []
    build_type = context.get("build_type")
    flags = context.get("cxx_flags")
    if not isinstance(build_type, str) or not isinstance(flags, str):
        warnings.append(
            "the results do not name how the measured code was built "
            "(an older companion?): its optimisation is unknown"
        )
    elif build_type.lower() == "debug" or not OPTIMISED.fullmatch(last_optimisation(flags)):
        warnings.append(
            f"the measured code is built without optimisation (build type "
            f"{build_type}, flags '{flags}'): its times say little"
        )
    loaded = load_warning(context)
    if loaded:
        warnings.append(loaded)
    if context.get("cpu_scaling_enabled") is True:
        warnings.append(
            "CPU frequency scaling is on: the clock rate, and with it every time, "
            "moves during the run"
        )
    few = sorted({v.repetitions for v in verdicts if v.repetitions < OPTIMAL_REPETITIONS})
    if few:
        warnings.append(
            f"fewer than {OPTIMAL_REPETITIONS} repetitions ({few[0]}): "
            "the U test is unreliable, run the companion's default repetitions"
        )
    for v in verdicts:
        if v.verdict == stats.VERDICTS[2] and v.cv > CV_LIMIT:
            warnings.append(
                f"{v.state} pass of {v.elements} elements: coefficient of "
                f"variation {v.cv:.0%}, too high to separate the forms"
            )
    return warnings


def analyse_build(build: Results, label: str) -> BuildReport:
    passes = sorted(
        {(k[2], k[3]) for k in build.samples if k[1] == "call"},
        key=lambda k: (k[0] != "warm", k[1]),
    )
    found = (compare_pass(build, label, state, elements) for state, elements in passes)
    verdicts = tuple(v for v in found if v)
    return BuildReport(
        results=build,
        label=label,
        verdicts=verdicts,
        decomposition={form: decomposition(build, form) for form in FORMS},
        spread=program_spread(build),
        warnings=tuple(trust_warnings(build, verdicts)),
    )


def analyse(builds: Sequence[Results]) -> list[BuildReport]:
    return [analyse_build(build, label) for build, label in zip(builds, labels(builds))]


def load_warning(context: Mapping[str, Any]) -> str | None:
    """A machine whose 1-minute load average reaches its CPU count had other work on every CPU."""
    load: Any = context.get("load_avg")
    cpus: Any = context.get("num_cpus")
    if not isinstance(load, list) or not load or not is_number(load[0]) or not is_number(cpus):
        return None
    if cpus <= 0 or load[0] < cpus:
        return None
    return (
        f"the machine was loaded: its 1-minute load average was {load[0]:.2f} with {cpus} CPUs "
        "(the report warns from a load average of one per CPU): other work shared the CPUs, "
        "and with them every time"
    )
