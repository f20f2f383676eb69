"""The build's context as the page gives it: the machine, its caches and memory settings, and
every other figure of the results' context, each written as a cell."""

from typing import Any, Mapping

from tool_io.input_file import is_number

from report.model.analysis import BuildReport
from report.reading import memory_settings


def caches_text(context: Mapping[str, Any]) -> str:
    caches = context.get("caches")
    if not isinstance(caches, list):
        return "not recorded"
    parts = []
    for cache in caches:
        if isinstance(cache, dict) and is_number(cache.get("size")):
            parts.append(
                f"L{cell_text(cache.get('level', '?'))} {cell_text(cache.get('type', ''))} "
                f"{int(cache['size']) // 1024} KiB "
                f"(shared by {cell_text(cache.get('num_sharing', '?'))})"
            )
    return "; ".join(parts) or "not recorded"


def environment_rows(build: BuildReport) -> list[tuple[str, str]]:
    context = build.results.context

    def field(key: str) -> str:
        value = context.get(key)
        return "not recorded" if value is None or value == "" else cell_text(value)

    scaling = context.get("cpu_scaling_enabled")
    # The library reports scaling off where the system does not show it.
    hidden = context.get("cpu_frequency_scaling_visible") == "false"
    return [
        ("results", build.results.path),
        ("host", field("host_name")),
        ("CPU", f"{field('cpu_model')}, {field('num_cpus')} CPUs at {field('mhz_per_cpu')} MHz"),
        ("caches", caches_text(context)),
        (
            "CPU frequency scaling",
            (
                "not visible (the system shows no cpufreq interface)"
                if hidden
                else "on"
                if scaling is True
                else "off"
                if scaling is False
                else "not recorded"
            ),
        ),
        ("load average", field("load_avg")),
        *memory_settings.rows(context),
        ("compiler", field("compiler")),
        ("build type", field("build_type")),
        ("flags of the measured code", field("cxx_flags")),
        (
            "Google Benchmark's own build type",
            f"{field('library_build_type')} (its bookkeeping, not the measured loops)",
        ),
        ("executable", field("executable")),
        ("date", field("date")),
    ]


def cell_text(value: object) -> str:
    """A value of the results' context as a reader writes it: a list of numbers as "0.50, 0.25"."""
    if isinstance(value, list) and all(is_scalar(item) for item in value):
        return ", ".join(f"{item:.2f}" if is_number(item) else scalar_text(item) for item in value)
    if is_scalar(value):
        return scalar_text(value)
    # Nested values are no setting of one line, and could be nested past Python's stack.
    return "(not a plain value)"


def is_scalar(value: object) -> bool:
    return value is None or isinstance(value, (str, int, float))


def scalar_text(value: object) -> str:
    if isinstance(value, bool) or value is None:
        return {True: "true", False: "false", None: "null"}[value]
    return str(value)
