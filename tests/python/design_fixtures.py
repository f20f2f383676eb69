"""Synthetic builds measured in a balanced design of layouts, with known causes: each form's time
set by where its routine and loop body sit, on top of a known difference between the forms."""

import math
from collections.abc import Mapping
from types import MappingProxyType

import numpy

from tool_io.forms import Forms

from form_tables import TWO_FORMS
from report.reading.results import (
    Layout,
    Placement,
    Program,
    ProgramRun,
    Quad,
    Results,
    Sample,
    pooled,
)

LINE = 64
# The sizes the companion's functions have when built by GCC 12 at -O3.
SIZES = {"add_arrays": 43, "xyz::operator+": 22, "array loop": 31, "vector loop": 38}
# Which form's time a function's placement moves.
FORM_OF = {
    "add_arrays": "array",
    "array loop": "array",
    "xyz::operator+": "xyz",
    "vector loop": "xyz",
}
PASSES = (("warm", 512), ("cold", 1000000))
# The factors' names as the report gives them.
OPERATOR_LINE = "xyz::operator+ crosses a 64-byte line"
ADD_ARRAYS_LINE = "add_arrays crosses a 64-byte line"
VECTOR_LOOP_LINE = "the vector loop's body crosses a 64-byte line"
ARRAY_LOOP_LINE = "the array loop's body crosses a 64-byte line"
VECTOR_CALL_LINE = "the vector loop's call crosses a 64-byte line"
ARRAY_CALL_LINE = "the array loop's call crosses a 64-byte line"
# Where each loop's call starts in its body, and its length, as GCC 12 builds them at -O3.
CALLS = {"array loop": ("array loop's call", 13, 5), "vector loop": ("vector loop's call", 14, 5)}
DATA = "the sum shares a source's offset in a page"
# Each routine and loop body slow by about a fifth where it crosses a line, as measured.
PLACEMENT = {
    OPERATOR_LINE: {"xyz": 1.19},
    VECTOR_LOOP_LINE: {"xyz": 1.20},
    ADD_ARRAYS_LINE: {"array": 1.19},
    ARRAY_LOOP_LINE: {"array": 1.17},
}
# The probe's time a step in the machine's fast and slow states, as measured.
PROBE_NS = {"fast": 1.25, "slow": 1.9}
# Runs of a program with add_arrays across a line, on a millisecond clock.
PROGRAM_RUNS = Program(
    "arrays_vs_classes",
    MappingProxyType(
        {
            "add_arrays": Placement(0x1AA0, 43),
            "xyz::operator+": Placement(0x1A80, 22),
            "array loop": Placement(0x1560, 32),
            "vector loop": Placement(0x1600, 38),
        }
    ),
    (
        ProgramRun(0.010, 0.008, "0.800"),
        ProgramRun(0.010, 0.010, "1.000"),
        ProgramRun(0.010, 0.008, "0.800"),
        ProgramRun(0.010, 0.010, "1.000"),
    ),
)


def gf4_product(a: int, b: int) -> int:
    if 0 in (a, b):
        return 0
    logs = {1: 0, 2: 1, 3: 2}
    return [1, 2, 3][(logs[a] + logs[b]) % 3]


def design() -> list[tuple[int, int, int, int, bool]]:
    """The build's design: each of the four functions' 16-byte slots and whether the buffers
    share their offset in a page, two copies of L16(4^5)."""
    runs = []
    for aliased in (True, False):
        for i in range(4):
            for j in range(4):
                columns = [i, j, i ^ j, i ^ gf4_product(2, j), i ^ gf4_product(3, j)]
                chosen = (
                    columns[:4]
                    if aliased
                    else [columns[0], columns[1], columns[4], (columns[2] + 1) % 4]
                )
                runs.append((chosen[0], chosen[1], chosen[2], chosen[3], aliased))
    return runs


def placement(
    slots: Mapping[str, int], base: int = 0x5000, calls: bool = False
) -> Mapping[str, Placement]:
    """Each function at its slot of a line of its own; with CALLS, each loop's call inside it."""
    spots = {
        name: Placement(base + LINE * index * 4 + slots[name], SIZES[name])
        for index, name in enumerate(SIZES)
    }
    if calls:
        for loop, (call, offset, size) in CALLS.items():
            spots[call] = Placement(spots[loop].address + offset, size)
    return MappingProxyType(spots)


def build(
    ratio: float = 1.0,
    effects: Mapping[str, Mapping[str, float]] | None = None,
    process_noise: float = 0.01,
    layout_noise: float = 0.0,
    repetitions: int = 3,
    processes: int = 2,
    user_slots: Mapping[str, int] | None = None,
    program: Program | None = None,
    aliased_noise: float | None = None,
    slowed: float = 0.0,
    seed: int = 1,
    quads: int = 0,
    slow_share: float = 0.0,
    slow_cost: Mapping[str, float] | None = None,
    slow_effects: Mapping[str, Mapping[str, float]] | None = None,
    passes: tuple[tuple[str, int], ...] = PASSES,
    pass_ratios: Mapping[tuple[str, int], float] | None = None,
    calls: bool = False,
    forms: Forms = TWO_FORMS,
    form_ratios: Mapping[str, float] | None = None,
) -> Results:
    """A build measured in the design, an as-built and an aligned layout: the array form 2 ns
    an element and xyz RATIO times that, each multiplied by its effects (by factor name, then
    by form) where a layout has the factor's placement, with lognormal noise per process and
    per layout (ALIASED_NOISE per process where the buffers share their offset); a share SLOWED
    of the processes finds the machine busy during one form, which then takes half as long
    again. PASS_RATIOS gives the ratio of the passes where it is not RATIO.

    Each process also times QUADS quads of each pass, each in the machine's slow state with
    chance SLOW_SHARE, where each form costs SLOW_COST (by form) times as much and the placements
    of SLOW_EFFECTS act on top of EFFECTS; the forms' own repetitions then see the slow state
    with the same chance. With CALLS the placements also say where each loop's call sits.

    FORMS are the forms measured: any beyond the program's two takes FORM_RATIOS (by form)
    times the array form's time where nothing is misplaced (1 where not given), and its code
    sits nowhere the layouts record."""
    names = [form.name for form in forms.forms]
    rng = numpy.random.default_rng(seed)
    effects = effects or {}
    order = ("xyz::operator+", "add_arrays", "array loop", "vector loop")
    rows: list[tuple[Mapping[str, int], bool, str]] = [
        (dict(zip(order, (16 * s for s in slots))), aliased, "design")
        for *slots, aliased in design()
    ]
    user = user_slots or {"xyz::operator+": 48, "add_arrays": 16, "array loop": 0, "vector loop": 0}
    rows = [(user, True, "as built")] + rows + [(dict.fromkeys(order, 0), True, "aligned")]
    layouts = []
    for number, (slots, aliased, role) in enumerate(rows):
        spots = placement(slots, 0x5000 + 0x1000 * number, calls)
        levels = {
            "xyz::operator+ crosses a 64-byte line": spots["xyz::operator+"].crosses_line,
            "add_arrays crosses a 64-byte line": spots["add_arrays"].crosses_line,
            "the array loop's body crosses a 64-byte line": spots["array loop"].crosses_line,
            "the vector loop's body crosses a 64-byte line": spots["vector loop"].crosses_line,
            "xyz::operator+ crosses a 32-byte window": spots["xyz::operator+"].crosses_window,
            "the array loop's body crosses a 32-byte window": spots["array loop"].crosses_window,
            DATA: aliased,
        }
        if calls:
            levels[ARRAY_CALL_LINE] = spots["array loop's call"].crosses_line
            levels[VECTOR_CALL_LINE] = spots["vector loop's call"].crosses_line
        layout_term = rng.normal(0.0, layout_noise, len(names))
        processes_of = []
        quads_of_processes = []

        def slowing(form: str, levels: Mapping[str, bool] = levels) -> float:
            found = (slow_cost or {}).get(form, 1.0)
            for factor, by_form in (slow_effects or {}).items():
                if levels[factor]:
                    found *= by_form.get(form, 1.0)
            return found

        def quad(per_element: Mapping[str, float], slow: bool) -> Quad:
            noise = numpy.exp(rng.normal(0.0, 0.01, len(names) + 1))
            return Quad(
                ns=MappingProxyType(
                    {
                        form: per_element[form] * (slowing(form) if slow else 1) * noise[index]
                        for index, form in enumerate(names)
                    }
                ),
                probe_ns=PROBE_NS["slow" if slow else "fast"] * noise[-1],
                passes_per_chunk=8,
            )

        count = processes if role == "design" else 2 * processes
        for _ in range(count):
            noise = aliased_noise if aliased and aliased_noise is not None else process_noise
            process_term = rng.normal(0.0, noise, len(names))
            # The busy spell falls on one form's repetitions, not on the quads, which time the
            # forms side by side.
            busy = numpy.zeros(len(names))
            if rng.random() < slowed:
                busy[rng.integers(len(names))] += math.log(1.5)
            samples = {}
            quads_of = {}
            for state, elements in passes:
                own = (pass_ratios or {}).get((state, elements), ratio)
                per_element = {}
                for index, form in enumerate(names):
                    ns = 2.0 * (own if form == "xyz" else (form_ratios or {}).get(form, 1.0))
                    for factor, by_form in effects.items():
                        if levels[factor]:
                            ns *= by_form.get(form, 1.0)
                    ns *= math.exp(layout_term[index] + process_term[index])
                    per_element[form] = ns
                    ns *= math.exp(busy[index])
                    offsets = (64, 64, 64) if aliased else (64, 1024, 2048)
                    samples[(form, "call", state, elements)] = tuple(
                        Sample(
                            ns
                            * elements
                            * math.exp(rng.normal(0.0, 0.002))
                            * (slowing(form) if slow_share and rng.random() < slow_share else 1),
                            None,
                            offsets,
                        )
                        for _ in range(repetitions)
                    )
                if quads:
                    quads_of[(state, elements)] = tuple(
                        quad(per_element, rng.random() < slow_share) for _ in range(quads)
                    )
            if role == "as built":
                # Only the user's build measures the loops in line, here 1 ns an element.
                for form in ("array", "xyz"):
                    samples[(form, "in_line", "warm", 512)] = (Sample(512.0, None, None),) * 3
            processes_of.append(MappingProxyType(samples))
            quads_of_processes.append(MappingProxyType(quads_of))
        name = {"as built": "as built", "aligned": "aligned"}.get(role, f"design {number}")
        layouts.append(
            Layout(
                name,
                role,
                spots,
                tuple(processes_of),
                tuple(quads_of_processes) if quads else (),
            )
        )
    return Results(
        path="synthetic.json",
        context={"compiler": "synthetic", "build_type": "Release", "cxx_flags": "-O3"},
        samples=pooled(layouts),
        forms=forms,
        layouts=tuple(layouts),
        same_instructions=True,
        program=program,
    )
