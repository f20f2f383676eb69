"""Each build's results turned into verdicts, the cold pass's parts, the spread of the program's
own ratio and the warnings about how far to trust them; the results are left as they are."""

import os
import re
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

from tool_io.input_file import is_number, printable

from report.model import (
    effects,
    layout_verdicts,
    machine_state,
    placement_factors,
    program,
    state_fits,
    stats,
    verdicts,
)

from report.model.causes import Prediction
from report.model.machine_state import ONE_STATE, Split
from report.model.program import ProgramFigures
from report.reading import memory_settings
from report.reading.companion_json import one_layout
from tool_io.forms import Forms

from report.model.margin import MARGIN_PERCENT, Kind
from report.model.state_fits import PassStates
from report.model.stats import Decomposition
from report.model.verdict_records import Verdict
from report.reading.form_table import program_names
from report.reading.results import ELEMENT_COUNT, Placement, Results, Samples, pooled

# compare.py calls fewer than 9 repetitions unreliable.
OPTIMAL_REPETITIONS = 9
CV_LIMIT = 0.10
OPTIMISED = re.compile(r"-O|-O[1-9]|-O[szg]|-Ofast|/O[12x]")


@dataclass(frozen=True)
class BuildReport:
    """What the report says of one build."""

    results: Results
    label: str
    verdicts: tuple[Verdict, ...]
    decomposition: Mapping[str, Decomposition | None]
    program: ProgramFigures | None
    # The ratio the model of the program's own pass predicts where the program's code sits.
    program_predicted: Prediction | None
    program_levels: Mapping[str, float | None]
    warnings: tuple[str, ...]
    # The report's quads split by the machine's state, and this build's passes in each state.
    split: Split = ONE_STATE
    states: tuple[PassStates, ...] = ()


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


def user_samples(build: Results) -> Samples:
    """Every repetition of the user's own build, over its processes: the other layouts place
    the same code elsewhere, and only the user's build measures the loops in line."""
    return pooled(layout for layout in build.layouts if layout.user_build)


def decomposition(build: Results, form: str) -> Decomposition | None:
    """A cold pass of the program's size split into the additions, the call and the first touch,
    in the user's own build."""
    samples = user_samples(build)

    def med(kind: str, state: str, field: str = "ns") -> float | None:
        found = samples.get((form, kind, state, ELEMENT_COUNT), ())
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


def program_prediction(
    build: Results, found: Sequence[Verdict]
) -> tuple[Prediction | None, Mapping[str, float | None]]:
    """What the model of the cold pass of ELEMENT_COUNT elements predicts for the program,
    placed as its executable places its code, with its data where the user's build has it
    (the same zero-filled blocks of the same size)."""
    cold = next((v for v in found if (v.state, v.elements) == ("cold", ELEMENT_COUNT)), None)
    user = cold.of_role("as built") if cold else None
    if build.program is None or cold is None or cold.fit is None or user is None:
        return None, {}
    levels = program_levels(build.program.placement, build.forms, user.levels)
    # Where the program's code sits, as one layout measured like the user's build.
    processes = next(len(lay.processes) for lay in build.layouts if lay.user_build)
    return cold.fit.predict_layout("ratio", levels, processes), levels


def program_levels(
    placement: Mapping[str, Placement], forms: Forms, user: Mapping[str, float | None]
) -> dict[str, float | None]:
    levels = placement_factors.code_levels(placement, forms, program_names(forms))
    levels[placement_factors.DATA_FACTOR.name] = user.get(placement_factors.DATA_FACTOR.name)
    return levels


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
    # The last level given decides, as it does for the compiler and for configure's warning,
    # whatever the build type is called.
    elif not OPTIMISED.fullmatch(last_optimisation(flags)):
        warnings.append(
            f"the measured code is built without optimisation (build type "
            f"{build_type}, flags '{flags}'): its times say little"
        )
    loaded = load_warning(build)
    if loaded:
        warnings.append(loaded)
    warnings.extend(memory_settings.disagreements(build.contexts))
    if context.get("cpu_scaling_enabled") is True:
        warnings.append(
            "CPU frequency scaling is on: the clock rate, and with it every time, "
            "moves during the run"
        )
    few = sorted(
        {v.repetitions for v in verdicts if v.layouts == 1 and v.repetitions < OPTIMAL_REPETITIONS}
    )
    if few:
        warnings.append(
            f"fewer than {OPTIMAL_REPETITIONS} repetitions ({few[0]}): "
            "the U test is unreliable, run the companion's default repetitions"
        )
    for v in verdicts:
        if v.kind is Kind.NO_DIFFERENCE and v.cv > CV_LIMIT:
            warnings.append(
                f"{v.state} pass of {v.elements} elements: coefficient of "
                f"variation {v.cv:.0%}, too high to separate the forms"
            )
    return warnings


def passes(build: Results) -> list[tuple[str, int]]:
    """The passes measured through the call, warm ones first, each by size."""
    return sorted(
        {(k[2], k[3]) for k in build.samples if k[1] == "call"},
        key=lambda k: (k[0] != "warm", k[1]),
    )


def family_warnings(build: Results, found: Sequence[Verdict]) -> list[str]:
    """What the tests across passes and layouts cannot say."""
    warnings = []
    if build.same_instructions is False:
        warnings.append(
            "the layouts do not all run the same instructions: a flag of this build changes "
            "the code with its placement, so the answer across layouts mixes different code"
        )
    for v in found:
        if v.kind is Kind.TOO_FEW_REPETITIONS:
            warnings.append(
                f"{v.state} pass of {v.elements} elements: {v.repetitions} repetitions of each "
                f"form cannot separate the forms (the smallest p they can give is "
                f"{v.smallest_p:.3g}, not below {stats.ALPHA} over the passes of the report); "
                f"{v.fewest} can"
            )
        elif v.kind is Kind.TOO_FEW_LAYOUTS:
            warnings.append(
                f"{v.state} pass of {v.elements} elements: {v.design_layouts} layouts of the "
                f"design are too few to fit the causes of the spread; {v.fewest} can"
            )
    return warnings


def analyse(builds: Sequence[Results], margin: float = MARGIN_PERCENT) -> list[BuildReport]:
    """Every build's passes, judged as one family, and what else the report says of each."""
    # Results read on their own are one layout: the build as it is.
    builds = [build if build.layouts else one_layout(build) for build in builds]
    named = list(zip(builds, labels(builds)))
    measured = [
        [
            (state, elements)
            for state, elements in passes(build)
            if layout_verdicts.measurable(build, state, elements)
        ]
        for build in builds
    ]
    family = max(1, sum(len(found) for found in measured))
    flat = verdicts.judged(
        [
            verdicts.measure_pass(
                build,
                label,
                state,
                elements,
                build.counts.get(f"{state}/{elements}"),
                family,
                margin,
            )
            for (build, label), found in zip(named, measured)
            for state, elements in found
        ]
    )
    build_of = {label: build for build, label in named}
    flat = effects.with_effects(flat, build_of, margin)
    # The machine's state is the report's, whatever build a quad measured.
    split = machine_state.report_split(builds)
    in_states = [
        state_fits.pass_states(
            build_of[v.build], v.build, split, v.state, v.elements, 1 - v.confidence
        )
        for v in flat
    ]
    by_state = state_fits.judged([p for p in in_states if p])
    reports = []
    for (build, label), found in zip(named, measured):
        own, flat = tuple(flat[: len(found)]), flat[len(found) :]
        predicted, levels = program_prediction(build, own)
        reports.append(
            BuildReport(
                results=build,
                label=label,
                verdicts=own,
                decomposition={f.name: decomposition(build, f.name) for f in build.forms.forms},
                program=program.figures(build.program) if build.program else None,
                program_predicted=predicted,
                program_levels=levels,
                warnings=tuple(trust_warnings(build, own) + family_warnings(build, own)),
                split=split,
                states=tuple(p for p in by_state if p.build == label),
            )
        )
    return reports


def load_warning(build: Results) -> str | None:
    """Processes that started while the machine's 1-minute load average reached its number of
    CPUs, said as measured: the load counts every CPU, and a process pinned to a few of them
    shares only those."""
    found = []
    for context in build.contexts:
        load: Any = context.get("load_avg")
        cpus: Any = context.get("num_cpus")
        if isinstance(load, list) and load and is_number(load[0]) and is_number(cpus) and cpus > 0:
            found.append((float(load[0]), cpus, context.get("cpu_affinity")))
    loaded = [(load, cpus, affinity) for load, cpus, affinity in found if load >= cpus]
    if not loaded:
        return None
    # By load and CPUs alone: processes that tie on both may differ in whether they say their
    # CPUs, and None is no string to compare.
    highest, cpus = max((load, cpus) for load, cpus, _ in loaded)
    allowed = sorted({a for _, _, a in loaded if isinstance(a, str) and a})
    where = (
        f"; they could run on CPUs {printable(', '.join(allowed), 80)} of the {cpus}"
        if allowed
        else ""
    )
    return (
        f"{len(loaded)} of {len(build.contexts)} processes started while the machine's 1-minute "
        f"load average was at or above its {cpus} CPUs (the highest {highest:.2f}){where}: other "
        "work was running then, and may have shared their CPUs and moved their times"
    )
