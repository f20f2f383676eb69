#!/usr/bin/python3
"""From the companion benchmark's JSON results to verdicts: array against xyz.

Usage: report.py [-o DIR] RESULTS.json [MORE.json ...]

One results file per build. Writes DIR/index.html and DIR/verdicts.json and
prints the headline and the verdict table; DIR defaults to the directory of the
first results file.
"""

import argparse
import html
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile

numpy = pyplot = mannwhitneyu = None


def import_modules():
    """Loaded once the input is known to be good: they take most of a second."""
    global numpy, pyplot, mannwhitneyu
    if numpy is not None:
        return
    try:
        import numpy as numpy_module
        import matplotlib

        matplotlib.use("svg")
        # Text stays text, and the ids are the same from one run to the next.
        matplotlib.rcParams["svg.fonttype"] = "none"
        matplotlib.rcParams["svg.hashsalt"] = "arrays_vs_classes"
        import matplotlib.pyplot as pyplot_module
        from scipy.stats import mannwhitneyu as mannwhitneyu_function
    except ImportError as missing:
        sys.exit(f"report.py: needs Debian's python3-matplotlib and python3-scipy ({missing}); "
                 "run it with /usr/bin/python3")
    numpy, pyplot, mannwhitneyu = numpy_module, pyplot_module, mannwhitneyu_function


ALPHA = 0.05
# compare.py runs its U test from 2 repetitions and calls fewer than 9 unreliable.
MIN_REPETITIONS = 2
OPTIMAL_REPETITIONS = 9
CV_LIMIT = 0.10
PROGRAM_ELEMENTS = 1_000_000
SIMULATED_RUNS = 100_000
FORMS = ("array", "xyz")
VERDICTS = ("arrays faster", "classes faster", "no significant difference")
ROUTINES = (
    ("_Z10add_arraysPKfS0_Pf", "add_arrays(const float*, const float*, float*)"),
    ("_ZNK3xyzplERKS_", "xyz::operator+(const xyz&) const"),
)
NAME = re.compile(r"(array|xyz)/(call|in_line)/(warm|cold)/([0-9]+)(?:/real_time)?")
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
OPTIMISED = re.compile(r"-O|-O[1-9]|-O[szg]|-Ofast|/O[12x]")


class BadInput(Exception):
    """A results file the report cannot use; the message is one line."""


def printable(text, limit=200):
    """Outside text made safe for one terminal line."""
    text = "".join(c if c.isprintable() else "?" for c in str(text))
    return text if len(text) <= limit else text[: limit - 3] + "..."


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def parse_json(path):
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise BadInput(f"{path}: cannot read it: {error.strerror}") from None
    if not data.strip():
        raise BadInput(f"{path}: empty file, not Google Benchmark JSON")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise BadInput(f"{path}: not Google Benchmark JSON (not UTF-8 text)") from None
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        if error.pos >= len(text.rstrip()):
            raise BadInput(f"{path}: truncated: the JSON ends at line {error.lineno} "
                           "before it is complete") from None
        raise BadInput(f"{path}: not Google Benchmark JSON ({error.msg} at line "
                       f"{error.lineno}, column {error.colno})") from None
    except RecursionError:
        raise BadInput(f"{path}: not Google Benchmark JSON (nested too deeply)") from None


def load(path):
    return load_document(parse_json(path), path)


def load_document(document, path):
    """One build's results: its context and the repetitions of each benchmark."""
    if (not isinstance(document, dict) or not isinstance(document.get("context"), dict)
            or not isinstance(document.get("benchmarks"), list)):
        raise BadInput(f"{path}: not Google Benchmark JSON (no context and benchmarks)")
    entries = document["benchmarks"]
    for index, entry in enumerate(entries):
        if not isinstance(entry, dict) or not isinstance(entry.get("name"), str):
            raise BadInput(f"{path}: not Google Benchmark JSON (benchmark {index} has no name)")
        if entry.get("error_occurred") is True:
            raise BadInput(f"{path}: benchmark {printable(entry['name'])} ended in an error: "
                           f"{printable(entry.get('error_message', 'no message'))}")
    if not entries:
        raise BadInput(f"{path}: holds no benchmarks")
    ours = []
    for entry in entries:
        run_name = entry.get("run_name")
        match = NAME.fullmatch(run_name if isinstance(run_name, str) else entry["name"])
        if match:
            ours.append((match, entry))
    if not ours:
        raise BadInput(f"{path}: results of another program: no array/... or xyz/... benchmark "
                       f"(the first is {printable(entries[0]['name'])})")
    runs = [(m, e) for m, e in ours if e.get("run_type", "iteration") != "aggregate"]
    if not runs:
        raise BadInput(f"{path}: aggregates only, no repetitions to test: run the companion with "
                       "--benchmark_out=FILE --benchmark_out_format=json, which keeps them all")
    samples = {}
    for match, entry in runs:
        form, kind, state, elements = match.groups()
        elements = int(elements)
        unit = UNIT_NS.get(entry.get("time_unit", "ns"))
        real_time = entry.get("real_time")
        if (unit is None or not is_number(real_time) or real_time <= 0 or elements == 0
                or not math.isfinite(real_time * unit)):
            raise BadInput(f"{path}: not Google Benchmark JSON (benchmark "
                           f"{printable(entry['name'])} has no usable real_time and time_unit)")
        faults = entry.get("page_faults_per_element")
        samples.setdefault((form, kind, state, elements), []).append({
            "ns": real_time * unit,
            "faults": faults if is_number(faults) else None,
        })
    if not any(key[0] == "array" and ("xyz",) + key[1:] in samples for key in samples):
        raise BadInput(f"{path}: no pass measured in both forms, nothing to compare")
    return {"path": path, "context": document["context"], "samples": samples}


def median(values):
    return float(numpy.median(values))


def p_value(array_times, xyz_times):
    """Two-sided Mann-Whitney U on the per-repetition real times, as compare.py computes it."""
    if min(len(array_times), len(xyz_times)) < MIN_REPETITIONS:
        return None
    with numpy.errstate(all="ignore"):
        value = float(mannwhitneyu(array_times, xyz_times, alternative="two-sided").pvalue)
    return value if math.isfinite(value) else None


def u_lower_critical(n, m):
    """The largest c with P(U <= c) <= ALPHA / 2 under the null, or None if there is none."""
    if n * m > 400:
        sigma = math.sqrt(n * m * (n + m + 1) / 12)
        c = math.floor(n * m / 2 - 1.959964 * sigma)
        return c if c >= 0 else None
    # ways[k][u]: orderings of k of one sample among j of the other with U = u, built up j by
    # j: the largest value is either one of the k (above all j) or one of the j.
    ways = [[1] + [0] * (n * m) for _ in range(n + 1)]
    for j in range(1, m + 1):
        for k in range(1, n + 1):
            for u in range(j, n * m + 1):
                ways[k][u] += ways[k - 1][u - j]
    total = math.comb(n + m, n)
    cumulative, c = 0, None
    for u, count in enumerate(ways[n]):
        cumulative += count
        if cumulative / total > ALPHA / 2:
            return c
        c = u
    return c


def ratio_interval(array_times, xyz_times):
    """95% distribution-free interval of the xyz / array time ratio: the Hodges-Lehmann interval
    of the shift in log time, from the same ranks as the U test."""
    n, m = len(array_times), len(xyz_times)
    c = u_lower_critical(n, m) if min(n, m) >= MIN_REPETITIONS else None
    if c is None:
        return None, None
    ratios = numpy.sort(numpy.divide.outer(numpy.asarray(xyz_times), numpy.asarray(array_times)),
                        axis=None)
    return float(ratios[c]), float(ratios[n * m - 1 - c])


def verdict_of(ratio, p):
    if p is not None and p < ALPHA and ratio != 1:
        return VERDICTS[0] if ratio > 1 else VERDICTS[1]
    return VERDICTS[2]


def coefficient_of_variation(times):
    if len(times) < 2:
        return None
    return float(numpy.std(times, ddof=1) / numpy.mean(times))


def generator():
    """The same simulated runs for every build, whatever else the report holds."""
    return numpy.random.default_rng(20240613)


def compare_pass(build, state, elements):
    """Array against xyz through the call for one pass, or None if a form is missing."""
    array = build["samples"].get(("array", "call", state, elements))
    xyz = build["samples"].get(("xyz", "call", state, elements))
    if not array or not xyz:
        return None
    a = [s["ns"] for s in array]
    x = [s["ns"] for s in xyz]
    ratio = median(x) / median(a)
    p = p_value(a, x)
    low, high = ratio_interval(a, x)
    return {
        "build": build["label"], "pass": state, "elements": elements,
        "array_ns": median(a) / elements, "xyz_ns": median(x) / elements,
        "ratio": ratio, "ci_low": low, "ci_high": high, "p_value": p,
        "verdict": verdict_of(ratio, p),
        "repetitions": min(len(a), len(x)),
        "cv": max(coefficient_of_variation(a) or 0.0, coefficient_of_variation(x) or 0.0),
    }


def decomposition(build, form):
    """A cold pass of the program's size split into the additions, the call and the first touch."""
    def med(kind, state, field="ns"):
        found = build["samples"].get((form, kind, state, PROGRAM_ELEMENTS))
        values = [s[field] for s in found or [] if s[field] is not None]
        if not values:
            return None
        return median(values) / (PROGRAM_ELEMENTS if field == "ns" else 1)

    in_line, warm, cold = med("in_line", "warm"), med("call", "warm"), med("call", "cold")
    if None in (in_line, warm, cold):
        return None
    parts = {
        "additions": in_line,
        "call": warm - in_line,
        "first_touch": cold - warm,
        "cold": cold,
        "faults_cold": med("call", "cold", "faults"),
        "faults_warm": med("call", "warm", "faults"),
    }
    faults = parts["faults_cold"]
    parts["ns_per_fault"] = parts["first_touch"] / faults if faults else None
    return parts


def program_spread(build):
    """The ratio the program prints for one cold pass of each form on a millisecond clock.

    Each simulated run takes one repetition's cold pass time of each form and reads it as the
    program does: whole milliseconds since a start instant, from a random phase of the clock.
    """
    array = build["samples"].get(("array", "call", "cold", PROGRAM_ELEMENTS))
    xyz = build["samples"].get(("xyz", "call", "cold", PROGRAM_ELEMENTS))
    if not array or not xyz:
        return None

    def readings(samples):
        ms = numpy.array([s["ns"] for s in samples]) / 1e6
        passes = rng.choice(ms, SIMULATED_RUNS)
        phase = rng.random(SIMULATED_RUNS)
        return numpy.floor(phase + passes) - numpy.floor(phase)

    rng = generator()
    array_ms, xyz_ms = readings(array), readings(xyz)
    with numpy.errstate(all="ignore"):
        ratios = xyz_ms / array_ms
    ratios = numpy.sort(numpy.where(numpy.isnan(ratios), numpy.inf, ratios))
    return {
        "low": float(ratios[int(0.025 * (SIMULATED_RUNS - 1))]),
        "high": float(ratios[int(0.975 * (SIMULATED_RUNS - 1))]),
        "above_1": float(numpy.mean(ratios > 1)),
        "below_1": float(numpy.mean(ratios < 1)),
        "array_ms": (float(array_ms.min()), float(array_ms.max())),
        "xyz_ms": (float(xyz_ms.min()), float(xyz_ms.max())),
    }


def last_optimisation(flags):
    levels = re.findall(r"(?:^|\s)([-/]O\S*)", flags)
    return levels[-1] if levels else ""


def trust_warnings(build, verdicts):
    context = build["context"]
    warnings = []
    build_type = context.get("build_type")
    flags = context.get("cxx_flags")
    if not isinstance(build_type, str) or not isinstance(flags, str):
        warnings.append("the results do not name how the measured code was built "
                        "(an older companion?): its optimisation is unknown")
    elif build_type.lower() == "debug" or not OPTIMISED.fullmatch(last_optimisation(flags)):
        warnings.append(f"the measured code is built without optimisation (build type "
                        f"{build_type}, flags '{flags}'): its times say little")
    if context.get("cpu_scaling_enabled") is True:
        warnings.append("CPU frequency scaling is on: the clock rate, and with it every time, "
                        "moves during the run")
    few = sorted({v["repetitions"] for v in verdicts if v["repetitions"] < OPTIMAL_REPETITIONS})
    if few:
        warnings.append(f"fewer than {OPTIMAL_REPETITIONS} repetitions ({few[0]}): "
                        "the U test is unreliable, run the companion's default repetitions")
    for v in verdicts:
        if v["verdict"] == VERDICTS[2] and v["cv"] > CV_LIMIT:
            warnings.append(f"{v['pass']} pass of {v['elements']} elements: coefficient of "
                            f"variation {v['cv']:.0%}, too high to separate the forms")
    return warnings


def disassemble(context):
    """Each routine's machine code from the executable the context names, or why there is none."""
    executable = context.get("executable")
    if not isinstance(executable, str) or not executable:
        return {name: (None, "the results do not name the executable") for _, name in ROUTINES}
    # Absolute, so that a name beginning with '-' cannot pass for an option.
    path = os.path.abspath(executable)
    if not os.path.isfile(path):
        return {name: (None, f"{executable} is not found from here") for _, name in ROUTINES}
    code = {}
    for symbol, name in ROUTINES:
        try:
            result = subprocess.run(
                ["objdump", "-d", "--no-show-raw-insn", f"--disassemble={symbol}", path],
                capture_output=True, text=True, errors="replace", timeout=60, check=False)
        except FileNotFoundError:
            code[name] = (None, "objdump is not installed (Debian's binutils)")
            continue
        except (OSError, subprocess.TimeoutExpired) as error:
            code[name] = (None, f"objdump failed: {error}")
            continue
        lines = result.stdout.splitlines()
        start = next((i for i, line in enumerate(lines) if line.endswith(f"<{symbol}>:")), None)
        if result.returncode != 0 or start is None:
            code[name] = (None, f"no {symbol} in {executable}")
            continue
        end = next((i for i in range(start, len(lines)) if not lines[i].strip()), len(lines))
        code[name] = ("\n".join(line.rstrip() for line in lines[start:end]), None)
    return code


def label_builds(builds):
    seen = {}
    for build in builds:
        compiler = build["context"].get("compiler")
        label = compiler if isinstance(compiler, str) and compiler else os.path.basename(build["path"])
        label = printable(label, 80)
        seen[label] = seen.get(label, 0) + 1
        build["label"] = label if seen[label] == 1 else f"{label} ({build['path']})"


def analyse(builds):
    import_modules()
    label_builds(builds)
    for build in builds:
        keys = sorted({(k[2], k[3]) for k in build["samples"] if k[1] == "call"},
                      key=lambda k: (k[0] != "warm", k[1]))
        build["verdicts"] = [v for v in (compare_pass(build, *k) for k in keys) if v]
        build["decomposition"] = {form: decomposition(build, form) for form in FORMS}
        build["spread"] = program_spread(build)
        build["warnings"] = trust_warnings(build, build["verdicts"])
        build["machine_code"] = disassemble(build["context"])


def machine(context):
    cpu = context.get("cpu_model")
    cpus = context.get("num_cpus")
    host = context.get("host_name")
    parts = [str(cpu) if cpu else "an unnamed CPU"]
    if is_number(cpus):
        parts.append(f"{cpus} CPUs")
    if is_number(context.get("mhz_per_cpu")):
        parts.append(f"{context['mhz_per_cpu']:.0f} MHz")
    return printable(f"{host or 'an unnamed host'} ({', '.join(parts)})", 160)


def headline(build):
    cold = next((v for v in build["verdicts"] if v["pass"] == "cold"), None)
    warm = [v for v in build["verdicts"] if v["pass"] == "warm"]
    text = f"{build['label']} on {machine(build['context'])}: "
    if cold:
        text += (f"the program's own pass (cold, {cold['elements']} elements): {cold['verdict']}, "
                 f"xyz/array = {cold['ratio']:.3f}{interval_text(cold)}, p = {p_text(cold)}")
    else:
        text += "no cold pass measured"
    if warm:
        counts = {verdict: sum(v["verdict"] == verdict for v in warm) for verdict in VERDICTS}
        text += "; warm: " + ", ".join(f"{verdict} at {count} of {len(warm)} sizes"
                                       for verdict, count in counts.items() if count)
    return text


def interval_text(v):
    return "" if v["ci_low"] is None else f" (95% CI {v['ci_low']:.3f}-{v['ci_high']:.3f})"


def p_text(v):
    return "n/a" if v["p_value"] is None else f"{v['p_value']:.4f}"


TABLE_COLUMNS = ("build", "pass", "elements", "array ns", "xyz ns", "ratio", "95% CI", "p",
                 "verdict")


def table_rows(builds):
    for build in builds:
        for v in build["verdicts"]:
            ci = "n/a" if v["ci_low"] is None else f"{v['ci_low']:.3f}-{v['ci_high']:.3f}"
            yield (v["build"], v["pass"], str(v["elements"]), f"{v['array_ns']:.3f}",
                   f"{v['xyz_ns']:.3f}", f"{v['ratio']:.3f}", ci, p_text(v), v["verdict"])


def text_report(builds):
    rows = [TABLE_COLUMNS] + list(table_rows(builds))
    widths = [max(len(row[i]) for row in rows) for i in range(len(TABLE_COLUMNS))]
    numeric = {2, 3, 4, 5, 7}
    lines = [headline(build) for build in builds] + [""]
    for row in rows:
        cells = [cell.rjust(w) if i in numeric else cell.ljust(w)
                 for i, (cell, w) in enumerate(zip(row, widths))]
        lines.append("  ".join(cells).rstrip())
    return "\n".join(lines) + "\n"


def chart_text(text):
    """Outside text for matplotlib, which would read '$' as the start of mathematics."""
    return str(text).replace("$", r"\$")


def svg_of(figure, prefix):
    buffer = io.StringIO()
    figure.savefig(buffer, format="svg", bbox_inches="tight",
                   metadata={"Date": None, "Creator": None, "Format": None, "Type": None})
    pyplot.close(figure)
    svg = buffer.getvalue()
    # Inline in HTML: no prologue, no namespace URIs, no comments, ids unique on the page.
    svg = svg[svg.index("<svg"):]
    svg = re.sub(r'\s+xmlns(:\w+)?="[^"]*"', "", svg)
    svg = re.sub(r"<!--.*?-->", "", svg, flags=re.S)
    svg = re.sub(r'\bid="', f'id="{prefix}-', svg)
    svg = re.sub(r'(href="#|url\(#)', rf"\g<1>{prefix}-", svg)
    return svg.replace("<svg", f'<svg id="{prefix}" role="img"', 1)


STYLES = {("array", "call"): ("tab:blue", "-"), ("array", "in_line"): ("tab:blue", ":"),
          ("xyz", "call"): ("tab:orange", "-"), ("xyz", "in_line"): ("tab:orange", ":")}


def times_chart(builds):
    figure, axes = pyplot.subplots(1, len(builds), figsize=(6.5 * len(builds), 5.0),
                                   squeeze=False, sharey=True)
    for ax, build in zip(axes[0], builds):
        for (form, kind), (colour, line) in STYLES.items():
            warm = sorted((k[3], s) for k, s in build["samples"].items()
                          if k[:3] == (form, kind, "warm"))
            if warm:
                sizes = [n for n, _ in warm]
                per_element = [[s["ns"] / n for s in samples] for n, samples in warm]
                ax.plot(sizes, [median(v) for v in per_element], line, color=colour,
                        marker="o", label=f"{form}, {kind.replace('_', ' ')}, warm")
                for n, values in zip(sizes, per_element):
                    ax.scatter([n] * len(values), values, s=6, color=colour, alpha=0.35)
            cold = build["samples"].get((form, kind, "cold", PROGRAM_ELEMENTS))
            if cold:
                values = [s["ns"] / PROGRAM_ELEMENTS for s in cold]
                shift = 1.12 if form == "xyz" else 0.89
                ax.scatter([PROGRAM_ELEMENTS * shift] * len(values), values, s=10, color=colour,
                           marker="^" if kind == "call" else "v", alpha=0.6,
                           label=f"{form}, {kind.replace('_', ' ')}, cold")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("elements")
        ax.set_title(chart_text(build["label"]), fontsize=10)
        ax.grid(True, which="both", alpha=0.3)
    axes[0][0].set_ylabel("ns per element (each repetition; line: median)")
    handles, labels = axes[0][0].get_legend_handles_labels()
    figure.legend(handles, labels, loc="upper center", bbox_to_anchor=(0.5, 0.0), ncol=4,
                  fontsize=8)
    return svg_of(figure, "chart-times")


PARTS = (("additions", "the additions (in line, warm)", "tab:green"),
         ("call", "the call (through the call - in line)", "tab:purple"),
         ("first_touch", "first touch (cold - warm)", "tab:red"))


def decomposition_chart(builds):
    bars = [(f"{chart_text(b['label'])}\n{form}", b["decomposition"][form])
            for b in builds for form in FORMS if b["decomposition"][form]]
    figure, ax = pyplot.subplots(figsize=(max(6.0, 1.8 * len(bars) + 2), 5.0))
    positions = range(len(bars))
    bottoms = [0.0] * len(bars)
    for key, label, colour in PARTS:
        heights = [parts[key] for _, parts in bars]
        ax.bar(positions, heights, bottom=bottoms, color=colour, label=label, width=0.6)
        bottoms = [b + h for b, h in zip(bottoms, heights)]
    ax.scatter(positions, [parts["cold"] for _, parts in bars], marker="_", s=600,
               color="black", label="cold pass (median)", zorder=3)
    ax.set_xticks(list(positions), [name for name, _ in bars], fontsize=8)
    ax.set_ylabel(f"ns per element, cold pass of {PROGRAM_ELEMENTS} elements")
    ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.0, 1.0))
    ax.grid(True, axis="y", alpha=0.3)
    return svg_of(figure, "chart-decomposition")


def e(value):
    return html.escape(str(value), quote=True)


def html_table(columns, rows, table_id=None, numeric=()):
    attribute = f' id="{table_id}"' if table_id else ""
    head = "".join(f"<th>{e(c)}</th>" for c in columns)
    body = "".join(
        "<tr>" + "".join(f'<td class="{"num" if i in numeric else ""}">{e(c)}</td>'
                         for i, c in enumerate(row)) + "</tr>"
        for row in rows)
    return f"<table{attribute}><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


def key_value_table(rows):
    body = "".join(f"<tr><th>{e(k)}</th><td>{e(v)}</td></tr>" for k, v in rows)
    return f'<table class="environment"><tbody>{body}</tbody></table>'


def number(value, digits=3):
    return "n/a" if value is None else f"{value:.{digits}f}"


def decomposition_rows(builds):
    for build in builds:
        for form in FORMS:
            parts = build["decomposition"][form]
            if not parts:
                yield (build["label"], form, "not measured (needs warm and cold at "
                       f"{PROGRAM_ELEMENTS} through the call and warm in line)",
                       "", "", "", "", "", "")
                continue
            share = parts["first_touch"] / parts["cold"] if parts["cold"] else None
            yield (build["label"], form, number(parts["additions"]), number(parts["call"]),
                   number(parts["first_touch"]),
                   "n/a" if share is None else f"{share:.0%}", number(parts["cold"]),
                   f"{number(parts['faults_cold'], 5)} cold, {number(parts['faults_warm'], 5)} warm",
                   number(parts["ns_per_fault"], 0))


def spread_rows(builds):
    for build in builds:
        s = build["spread"]
        if not s:
            yield (build["label"], "not measured (needs both cold passes)", "", "", "")
            continue
        yield (build["label"], f"{s['low']:.3f}-{s['high']:.3f}", f"{s['above_1']:.0%}",
               f"{s['below_1']:.0%}",
               f"array {s['array_ms'][0]:.0f}-{s['array_ms'][1]:.0f} ms, "
               f"xyz {s['xyz_ms'][0]:.0f}-{s['xyz_ms'][1]:.0f} ms")


def caches_text(context):
    caches = context.get("caches")
    if not isinstance(caches, list):
        return "not recorded"
    parts = []
    for cache in caches:
        if isinstance(cache, dict) and is_number(cache.get("size")):
            parts.append(f"L{cache.get('level', '?')} {cache.get('type', '')} "
                         f"{int(cache['size']) // 1024} KiB (shared by {cache.get('num_sharing', '?')})")
    return "; ".join(parts) or "not recorded"


def environment_rows(build):
    context = build["context"]

    def field(key, missing="not recorded"):
        value = context.get(key)
        return missing if value is None or value == "" else value

    scaling = context.get("cpu_scaling_enabled")
    return [
        ("results", build["path"]),
        ("host", field("host_name")),
        ("CPU", f"{field('cpu_model')}, {field('num_cpus')} CPUs at {field('mhz_per_cpu')} MHz"),
        ("caches", caches_text(context)),
        ("CPU frequency scaling", "on" if scaling is True else "off" if scaling is False
         else "not recorded"),
        ("load average", field("load_avg")),
        ("compiler", field("compiler")),
        ("build type", field("build_type")),
        ("flags of the measured code", field("cxx_flags")),
        ("Google Benchmark's own build type", f"{field('library_build_type')} (its bookkeeping, "
         "not the measured loops)"),
        ("executable", field("executable")),
        ("date", field("date")),
    ]


def code_sections(build):
    sections = []
    for _, name in ROUTINES:
        code, reason = build["machine_code"][name]
        body = (f'<pre class="disassembly">{e(code)}</pre>' if code
                else f'<p class="missing">Not available: {e(reason)}.</p>')
        sections.append(f"<h4>{e(name)}</h4>{body}")
    return "".join(sections)


CSS = """
body { font-family: sans-serif; max-width: 72rem; margin: 1rem auto; padding: 0 1rem;
       color: #1a1a1a; line-height: 1.4; }
table { border-collapse: collapse; margin: 0.5rem 0 1rem; font-size: 0.9rem; }
th, td { border: 1px solid #bbb; padding: 0.2rem 0.5rem; text-align: left; vertical-align: top; }
th { background: #eee; }
table.environment th { font-weight: normal; white-space: nowrap; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.headline { font-size: 1.1rem; font-weight: bold; }
.warnings { background: #fff3cd; border: 1px solid #d39e00; padding: 0.5rem 1rem; }
pre { background: #f6f6f6; padding: 0.5rem; overflow-x: auto; font-size: 0.8rem; }
svg { max-width: 100%; height: auto; }
.note { color: #444; font-size: 0.9rem; }
"""


def page(builds):
    warnings = [(b["label"], w) for b in builds for w in b["warnings"]]
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>Arrays against classes: the verdicts</title>", f"<style>{CSS}</style>",
           "</head><body>", "<h1>Are arrays faster than classes?</h1>"]
    out += [f'<p class="headline">{e(headline(b))}</p>' for b in builds]
    if warnings:
        out.append('<div class="warnings" id="warnings"><p><strong>Do not trust these '
                   "measurements blindly:</strong></p><ul>")
        out += [f"<li>{e(label)}: {e(w)}</li>" for label, w in warnings]
        out.append("</ul></div>")
    out.append("<h2>Verdicts: array against xyz, through the call</h2>")
    out.append(html_table(TABLE_COLUMNS, table_rows(builds), "verdicts", {2, 3, 4, 5, 7}))
    out.append(f'<p class="note">Times are medians of the repetitions, in ns per element. '
               "ratio = median xyz time / median array time, as the program's own "
               '"arrays are N x faster": above 1, arrays are faster. The 95% interval is the '
               "distribution-free (Hodges-Lehmann) interval of the xyz / array time ratio, from "
               "the ranks of all pairs of repetitions; p is the "
               "two-sided Mann-Whitney U test on the per-repetition real times, computed as "
               "Google Benchmark's compare.py computes it; the verdict names a faster form only "
               f"when p &lt; {ALPHA}. The repetitions all run one executable, so a verdict holds "
               "for this build: where each loop and call lands in memory can move warm times by "
               "a third between builds of the same source, which no repetition shows.</p>")
    out.append("<h2>Time per element against element count</h2>")
    out.append(f'<figure>{times_chart(builds)}<figcaption class="note">Warm passes at each '
               "size (lines through the medians, dots for each repetition) and the cold pass "
               f"of {PROGRAM_ELEMENTS} elements (triangles, set slightly apart), both axes "
               "logarithmic.</figcaption></figure>")
    out.append(f"<h2>What a cold pass of {PROGRAM_ELEMENTS} elements is made of</h2>")
    measured = [b for b in builds if any(b["decomposition"].values())]
    if measured:
        out.append(f"<figure>{decomposition_chart(measured)}</figure>")
    out.append(html_table(
        ("build", "form", "additions ns", "call ns", "first touch ns", "first touch share",
         "cold pass ns", "page faults per element", "ns per page fault"),
        decomposition_rows(builds), "decomposition", {2, 3, 4, 5, 6, 8}))
    out.append('<p class="note">Per element, medians: the additions are the in-line warm pass; '
               "the call is the warm pass through the call minus the in-line one; the first "
               "touch is the cold pass minus the warm pass, both through the call, paid for in "
               "the page faults that map the fresh result buffer (about one per 4 KiB page, "
               "fewer where huge pages back it). The three add up to the cold pass.</p>")
    out.append("<h2>What one run of the program can tell</h2>")
    out.append(html_table(("build", "ratio printed, 95% of runs", "runs printing above 1",
                           "below 1", "pass readings"), spread_rows(builds), "program-spread"))
    out.append(f'<p class="note">The program times one cold pass of each form on a millisecond '
               f"clock. {SIMULATED_RUNS} simulated runs each take one measured repetition of each "
               "cold pass and read it as whole milliseconds from a random phase of the clock. "
               "Each repetition is already a mean over several passes, so one real pass scatters "
               "at least this much.</p>")
    out.append("<h2>Environment</h2>")
    for build in builds:
        out.append(f"<h3>{e(build['label'])}</h3>")
        out.append(key_value_table(environment_rows(build)))
    out.append('<h2 id="machine-code">Machine code of the two routines, as built</h2>')
    out.append('<p class="note">add_arrays stores its sum through the pointer it is given; '
               "xyz::operator+ returns its sum in registers for the caller to store.</p>")
    for build in builds:
        out.append(f"<h3>{e(build['label'])}</h3>{code_sections(build)}")
    out.append("</body></html>")
    return "\n".join(out) + "\n"


def verdict_records(builds):
    keys = ("build", "pass", "elements", "array_ns", "xyz_ns", "ratio", "ci_low", "ci_high",
            "p_value", "verdict")
    return [{k: v[k] for k in keys} for b in builds for v in b["verdicts"]]


def write_atomically(path, text):
    directory = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=".report-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
        # mkstemp's file is private; the page is for reading like any other file.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    parser = argparse.ArgumentParser(
        prog="report.py", description="Verdicts on the companion benchmark's JSON results.")
    parser.add_argument("-o", dest="directory", help="where index.html and verdicts.json go "
                        "(default: the directory of the first results file)")
    parser.add_argument("results", nargs="+", help="Google Benchmark JSON, one file per build")
    args = parser.parse_args(argv)
    try:
        builds = [load(path) for path in args.results]
    except BadInput as error:
        print(f"report.py: {error}", file=sys.stderr)
        return 1
    try:
        analyse(builds)
        verdicts = json.dumps(verdict_records(builds), indent=2, allow_nan=False) + "\n"
        document = page(builds)
    except (ArithmeticError, ValueError, TypeError, KeyError) as error:
        # Well-formed results with values no measurement gives.
        print(f"report.py: cannot make a report from these results: {printable(error)}",
              file=sys.stderr)
        return 1
    directory = args.directory or os.path.dirname(os.path.abspath(args.results[0]))
    try:
        os.makedirs(directory, exist_ok=True)
        write_atomically(os.path.join(directory, "verdicts.json"), verdicts)
        write_atomically(os.path.join(directory, "index.html"), document)
    except OSError as error:
        print(f"report.py: cannot write the report into {directory}: {error.strerror}",
              file=sys.stderr)
        return 1
    for build in builds:
        for warning in build["warnings"]:
            print(f"report.py: warning: {build['label']}: {printable(warning, 400)}",
                  file=sys.stderr)
    sys.stdout.write(text_report(builds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
