"""The layout runner as it runs the companion: its report folder, its failures, its interrupts
and its console, with a fake companion, program and valgrind that take no time."""

import json
import math
import os
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock
from typing import Any, Callable

from fixtures import layout_times, pair, results, signalling_first

from tool_io.console import duration

from layouts import __main__ as runner
from layouts import calibration, children, command_line, counts, placement
from layouts import processes, program, provenance
from tool_io import forms
from layouts.progress import Progress

# The table of forms as the build writes it into layouts.json.
with open(os.path.join(os.environ["SOURCE_DIR"], "bench", "forms.json"), encoding="utf-8") as table:
    TABLE = json.load(table)["forms"]
FORM_TABLE = forms.parse(TABLE, "forms.json")

NAMES = [
    f"{form}/{kind}/warm/512/real_time" for kind in ("call", "in_line") for form in ("array", "xyz")
]
DEBUG_NOTICE = "***WARNING*** Library was built as DEBUG. Timings may be affected."

# What each process of the fake companion does, by FAKE_COMPANION: write results (the default),
# "fail", "segv", "empty" (exit 0 with an empty results file), "unreportable" (results the
# report refuses, from the processes measured after the calibration), or "hold" (wait while the
# file FAKE_HOLD exists, having written its pid to FAKE_PID). Every process appends its flags to
# FAKE_LOG, and the allocator's tunables it was given to FAKE_TUNABLES. With FAKE_NOISE a
# calibration process's ratio is exp(FAKE_NOISE) times variant 0's in even processes and
# exp(-FAKE_NOISE) times in odd ones.
COMPANION = """
import json, math, os, re, signal, sys, time
flags = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
if flags.get("--benchmark_list_tests") == "true":
    print("\\n".join(NAMES))
    sys.exit(0)
with open(os.environ["FAKE_LOG"], "a") as log:
    log.write(" ".join(sys.argv[1:]) + "\\n")
with open(os.environ["FAKE_TUNABLES"], "a") as log:
    tunables = sorted(k for k in os.environ if re.fullmatch("GLIBC_TUNABLES|MALLOC_.*", k))
    log.write(f"companion {' '.join(tunables)}\\n")
mode, out = os.environ.get("FAKE_COMPANION", ""), flags["--benchmark_out"]
sys.stderr.write("Load Average: 1.00, 1.00, 1.00\\n")
if mode == "fail":
    sys.stderr.write("arrays_vs_classes_bench: boom\\n" + DEBUG_NOTICE + "\\n")
    sys.exit(3)
if mode == "segv":
    sys.stderr.write(DEBUG_NOTICE + "\\n")
    sys.stderr.flush()
    os.kill(os.getpid(), signal.SIGSEGV)
if mode == "hold":
    with open(os.environ["FAKE_PID"], "w") as file:
        file.write(str(os.getpid()))
    while os.path.exists(os.environ["FAKE_HOLD"]):
        time.sleep(0.02)
if mode == "empty":
    open(out, "w").close()
    sys.exit(0)
if mode == "unreportable" and "/processes-" in out:
    with open(out, "w") as file:
        file.write('{"context": {}, "benchmarks": []}')
    sys.exit(0)
variant = len(os.environ["ARRAYS_VS_CLASSES_ENVIRONMENT_PADDING"]) % 4
noise = float(os.environ.get("FAKE_NOISE", "0"))
calibrating = re.search("/[.]calibration-[^/]*/process-([0-9]+)[.]json$", out)
with open(os.path.join(os.environ["FAKE_RESULTS"], f"{0 if noise else variant}.json")) as file:
    document = json.load(file)
if noise and calibrating:
    index = int(calibrating.group(1))
    factor = math.exp(noise if index % 2 == 0 else -noise)
    for entry in document["benchmarks"]:
        if entry["name"].startswith("xyz/"):
            entry["real_time"] *= factor
    # The pair benchmark's state probe: 1 ns and 2 ns more than the process's number.
    document["benchmarks"] += [
        {
            "name": "pair/call/warm/512/iterations:1/repeats:2/manual_time",
            "run_type": "iteration",
            "array_ns": 2.0,
            "xyz_ns": 2.0 * factor,
            "probe_ns": index + ns,
            "passes_per_chunk": 1,
        }
        for ns in (1, 2)
    ]
# As the companion records it: the name it was started by; and flags of each layout's own.
document["context"]["executable"] = sys.argv[0]
document["context"]["cxx_flags"] += " " + os.path.basename(sys.argv[0])
with open(out, "w") as file:
    json.dump(document, file)
"""

OUTPUT = """Adding 1000000 arrays:  0.016000 seconds
Adding 1000000 vectors:  0.031000 seconds
Therefore arrays are  1.937 x faster than xyz classes.
"""
# FAKE_PROGRAM "fail": a program whose clock cannot be read.
PROGRAM = """
import os, re, sys
with open(os.environ["FAKE_TUNABLES"], "a") as log:
    tunables = sorted(k for k in os.environ if re.fullmatch("GLIBC_TUNABLES|MALLOC_.*", k))
    log.write(f"program {' '.join(tunables)}\\n")
if os.environ.get("FAKE_PROGRAM") == "fail":
    sys.stderr.write("arrays_vs_classes: cannot read the wall clock (CLOCK_REALTIME)\\n")
    sys.exit(1)
sys.stdout.write(OUTPUT)
"""

# callgrind's profiles of a run of nothing and of warm/512, a Latin-1 path among the files they
# name: the reference sums call each
# routine 1000 times in both; the pass adds 5120 calls (10 iterations of 512), whose cost per
# element, the loop's and the routine's own together, is 19 instructions, 7 loads and 4 stores
# through add_arrays and 16, 5 and 3 through xyz::operator+. The cost after each calls= line is
# the callee's, already in its own.
BASELINE_PROFILE = """events: Ir Dr Dw
fl=/home/caf\xe9/libbenchmark.so.1
fn=reference_sums
0 100 50 10
cfn=_Z10add_arraysPKfS0_Pf
calls=1000 0
0 13000 6000 4000
cfn=_ZNK3xyzplERKS_
calls=1000 0
0 9000 3000 0
fn=_Z10add_arraysPKfS0_Pf
0 13000 6000 4000
fn=_ZNK3xyzplERKS_
0 9000 3000 0
"""
PASS_PROFILE = (
    BASELINE_PROFILE
    + """fn=_Z10array_passPA3_KfS1_PA3_fj
0 30720 5120 0
cfn=_Z10add_arraysPKfS0_Pf
calls=5120 0
0 66560 30720 20480
fn=_Z10add_arraysPKfS0_Pf
0 66560 30720 20480
fn=_Z11vector_passPK3xyzS1_PS_j
0 35840 10240 15360
cfn=_ZNK3xyzplERKS_
calls=5120 0
0 46080 15360 0
fn=_ZNK3xyzplERKS_
0 46080 15360 0
"""
)
COUNTED = {
    "array": {"instructions": 19.0, "loads": 7.0, "stores": 4.0},
    "xyz": {"instructions": 16.0, "loads": 5.0, "stores": 3.0},
}
# The table's further forms, whatever it holds, which the reference sums never call: each
# loop's own cost and its routine's per element, of the same 5120 calls, apart for each form.
for number, further in enumerate(FORM_TABLE.forms[2:]):
    loop_cost, routine_cost = (9 + number, 3 + number, number), (8 + 2 * number, 2, 1 + number)

    def line(cost: tuple) -> str:
        return "0 " + " ".join(str(5120 * c) for c in cost)

    PASS_PROFILE += (
        f"fn={further.loop_symbol}\n{line(loop_cost)}\ncfn={further.routine_symbol}\n"
        f"calls=5120 0\n{line(routine_cost)}\nfn={further.routine_symbol}\n{line(routine_cost)}\n"
    )
    COUNTED[further.name] = {
        event: float(own + called)
        for event, own, called in zip(("instructions", "loads", "stores"), loop_cost, routine_cost)
    }

# FAKE_VALGRIND: "broken" fails to start as a valgrind without its tools does; "hold" as the
# companion's "hold".
VALGRIND = """
import os, sys, time
flags = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
mode = os.environ.get("FAKE_VALGRIND", "")
if mode == "broken":
    sys.stderr.write("valgrind: failed to start tool 'callgrind' for platform 'amd64-linux': "
                     "No such file or directory\\n")
    sys.exit(1)
if mode == "hold":
    with open(os.environ["FAKE_PID"], "w") as file:
        file.write(str(os.getpid()))
    while os.path.exists(os.environ["FAKE_HOLD"]):
        time.sleep(0.02)
# Paths as the file system has them, which need not be UTF-8.
with open(flags["--callgrind-out-file"], "w", encoding="latin-1") as file:
    file.write(BASELINE if flags["--benchmark_filter"] == "^$" else PASS)
"""

# The runner as python3 -m layouts runs it, but for where the code sits, which the fakes do not
# hold: every layout alike, or FAKE_ODD's executable with other instructions.
LAUNCH = """
import os, sys
from layouts import __main__ as runner, placement

def placed(executable, forms):
    names = [*forms.functions, *forms.loop_calls]
    return {name: placement.Placed(0x1000 + 0x40 * i, 24) for i, name in enumerate(names)}

def listing(executable, forms):
    odd = os.environ.get("FAKE_ODD")
    extra = ["ud2"] if odd and executable.endswith(odd) else []
    return {name: ["push %rbp", "ret", *extra] for name in forms.functions}

placement.placement = placement.program_placement = placed
placement.instructions = listing
sys.exit(runner.entry())
"""


# The runner's patch for a file system whose inodes run out as the link is made.
NO_INODE = """
import errno
from tool_io import folder
def no_inode(source, target):
    raise OSError(errno.ENOSPC, "No space left on device", target)
folder.os.symlink = no_inode
"""


def report_run_by(executable: str) -> str:
    """The runner's patch that runs executable in place of the report, and of nothing else the
    runner runs by its interpreter."""
    return f"""
from layouts import children
tool = children.tool
def run_by(module, arguments):
    command, environment = tool(module, arguments)
    return ([{executable!r}, *command[1:]] if module == "report" else command), environment
children.tool = run_by
"""


def script(path: str, body: str, **values: Any) -> str:
    constants = "".join(f"{name} = {value!r}\n" for name, value in values.items())
    with open(path, "w", encoding="utf-8") as file:
        file.write(f"#!{sys.executable}\n{constants}{body}")
    os.chmod(path, 0o755)
    return path


def alive(pid: int) -> bool:
    """Whether the process runs; a zombie no one has reaped yet does not."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_for(condition: Any, what: str) -> None:
    deadline = time.monotonic() + 60
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"still waiting for {what}")
        time.sleep(0.02)


def written(path: str, content: bytes) -> str:
    with open(path, "wb") as file:
        file.write(content)
    return path


class Fakes(unittest.TestCase):
    """A folder with the fake companion in three layouts, the fake program and valgrind, and
    the report folder P the runner writes."""

    def setUp(self) -> None:
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.root = directory.name
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(os.path.join(self.root, "results"))
        os.makedirs(self.bin)
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp)
        companion = script(
            os.path.join(self.bin, "companion"), COMPANION, NAMES=NAMES, DEBUG_NOTICE=DEBUG_NOTICE
        )
        self.executables = []
        for index in range(3):
            self.executables.append(os.path.join(self.bin, f"layout-{index}"))
            os.symlink(companion, self.executables[-1])
        script(
            os.path.join(self.bin, "valgrind"),
            VALGRIND,
            BASELINE=BASELINE_PROFILE,
            PASS=PASS_PROFILE,
        )
        program_path = script(os.path.join(self.bin, "program"), PROGRAM, OUTPUT=OUTPUT)
        for variant in range(4):
            array, xyz = layout_times(1.0 + 0.002 * variant, variant)
            with open(os.path.join(self.root, "results", f"{variant}.json"), "w") as file:
                json.dump(results(pair(array, xyz)), file)
        self.list = os.path.join(self.root, "layouts.json")
        roles = [("as built", "as built", None), ("design 1", "design", "aliased")]
        roles.append(("design 2", "design", "apart"))
        with open(self.list, "w", encoding="utf-8") as file:
            json.dump(
                {
                    "program": program_path,
                    "forms": TABLE,
                    "layouts": [
                        {"layout": name, "role": role, "data": data, "executable": executable}
                        for (name, role, data), executable in zip(roles, self.executables)
                    ],
                },
                file,
            )
        with open(self.list, encoding="utf-8") as file:
            self.listed = file.read()
        self.report = os.path.join(self.root, "report")
        self.log = os.path.join(self.root, "log")
        self.tunables = os.path.join(self.root, "tunables")
        self.hold = os.path.join(self.root, "hold")
        self.pid = os.path.join(self.root, "pid")
        self.wrapper: tuple[str, ...] = ()
        self.env = dict(
            os.environ,
            PATH=self.bin,
            TMPDIR=self.tmp,
            FAKE_LOG=self.log,
            FAKE_TUNABLES=self.tunables,
            FAKE_RESULTS=os.path.join(self.root, "results"),
            FAKE_HOLD=self.hold,
            FAKE_PID=self.pid,
        )

    def command(self, *options: str) -> list[str]:
        settings = ["--processes", "2", "--repetitions", "1", "--min-time", "0.01"]
        settings += ["--program-runs", "3", "--seed", "1", "--commit", "abc1234"]
        return [
            sys.executable,
            "-B",
            "-c",
            LAUNCH,
            *settings,
            "-o",
            self.report,
            *options,
            self.list,
        ]

    def run_runner(
        self, *options: str, patch: str = "", stdout: Any = subprocess.PIPE, **env: str
    ) -> "subprocess.CompletedProcess[str]":
        """The runner, with patch run before it where there is one."""
        command = self.command(*options)
        command[command.index(LAUNCH)] = LAUNCH.replace(
            "sys.exit(runner.entry())", f"{patch}\nsys.exit(runner.entry())"
        )
        return subprocess.run(
            command,
            env=dict(self.env, **env),
            stdout=stdout,
            stderr=subprocess.PIPE,
            text=True,
            timeout=120,
            check=False,
        )

    def start_runner(self, *options: str, **env: str) -> "subprocess.Popen[str]":
        """A runner held in its first process (or in valgrind) until self.hold is removed,
        started by the command self.wrapper where there is one."""
        with open(self.hold, "w"):
            pass
        self.addCleanup(self.release)
        started = subprocess.Popen(
            [*self.wrapper, *self.command(*options)],
            env=dict(self.env, **{"FAKE_COMPANION": "hold", **env}),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.addCleanup(started.kill)

        def held() -> bool:
            if started.poll() is not None:
                raise AssertionError(f"the runner ended: {started.communicate()[1]}")
            return os.path.exists(self.pid) and os.path.getsize(self.pid) > 0

        wait_for(held, "the hold")
        return started

    def release(self) -> None:
        if os.path.exists(self.hold):
            os.unlink(self.hold)

    def held_pid(self) -> int:
        with open(self.pid, encoding="utf-8") as file:
            return int(file.read())

    def measurements(self) -> dict[str, Any]:
        with open(os.path.join(self.report, "measurements.json"), encoding="utf-8") as file:
            document: dict[str, Any] = json.load(file)
            return document

    def named_files(self) -> list[str]:
        """Every process file measurements.json names, as paths."""
        return [
            os.path.join(self.report, process["results"])
            for layout in self.measurements()["layouts"]
            for process in layout["processes"]
        ]

    def generations(self) -> list[str]:
        return sorted(os.listdir(os.path.join(self.root, ".report.generations")))

    def current(self) -> str:
        return os.path.basename(os.readlink(self.report))

    def assert_one_line(self, result: Any, status: int, message: str) -> None:
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn(message, result.stderr)
        self.assertTrue(result.stderr.startswith("layouts: "), result.stderr)


class Runs(Fakes):
    def test_a_run_is_a_generation_whose_measurements_name_its_own_files(self) -> None:
        umask = os.umask(0o027)
        self.addCleanup(os.umask, umask)
        result = self.run_runner()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertTrue(os.path.islink(self.report))
        document = self.measurements()
        with open(os.path.join(self.report, "measurements.json"), encoding="utf-8") as file:
            text = file.read()
        # Two spaces a level, one line at the end.
        self.assertTrue(text.startswith('{\n  "format": 2,\n  "provenance": {\n    '), text[:60])
        self.assertTrue(text.endswith("\n}\n"), text[-40:])
        files = self.named_files()
        # The user's build and the design's layouts: 4 + 2 + 2 processes.
        self.assertEqual(len(files), 8)
        for layout in document["layouts"]:
            for process in layout["processes"]:
                self.assertFalse(os.path.isabs(process["results"]), process["results"])
        self.assertTrue(all(os.path.isfile(f) for f in files))
        folder = os.path.dirname(files[0])
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o750)
        self.assertEqual(stat.S_IMODE(os.stat(self.report).st_mode), 0o750)
        self.assertEqual(document["counts"], {"warm/512": COUNTED})
        self.assertTrue(document["same_instructions"])
        self.assertEqual(len(document["program"]["runs"]), 3)
        self.assertEqual(
            {k: document["provenance"][k] for k in ("commit", "compiler", "flags")},
            # The flags of the user's build, not another layout's.
            {"commit": "abc1234", "compiler": "GNU 12.2.0", "flags": "-O3 -DNDEBUG layout-0"},
        )
        # A line for each process, the program's runs and the counts, then the last.
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "reading where the code of 3 layouts sits")
        steps = [line for line in lines if line.startswith("process ")]
        self.assertEqual(len(steps), 8)
        self.assertTrue(all(line.endswith(" left") for line in steps[:-1]), steps)
        program = [line.split(":")[0] for line in lines if line.startswith("the program, run")]
        self.assertEqual(program, ["the program, run 1 of 3", "the program, run 3 of 3"])
        self.assertTrue(any(line.startswith("counts, 2 of 2") for line in lines))
        self.assertEqual(lines[-1], f"measurements: {self.report}/measurements.json")
        self.assertEqual(os.listdir(self.tmp), [])

    def test_the_calibration_says_the_noise_the_precision_and_the_time_before_the_long_work(
        self,
    ) -> None:
        result = self.run_runner(FAKE_NOISE="0.04")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        lines = result.stdout.splitlines()
        noise = next(i for i, line in enumerate(lines) if line.startswith("calibration: "))
        measuring = next(i for i, line in enumerate(lines) if line.startswith("measuring "))
        self.assertLess(noise, measuring)
        self.assertLess(noise, min(i for i, line in enumerate(lines) if line.startswith("process")))
        # Three processes at +4% on the log scale, three at -4%: a standard deviation of
        # 0.04 * sqrt(6 / 5).
        spread = 0.04 * math.sqrt(6 / 5)
        self.assertEqual(
            lines[noise],
            f"calibration: the ratio differs between processes by {spread:.1%} (standard "
            "deviation, warm passes of 512 elements); the probe beside the quads took 1 to 7 ns "
            "a step",
        )
        # The model, fitted on the layouts' means, has no degree of freedom left from two
        # layouts and two parameters (test_precision has the projection itself).
        self.assertEqual(
            lines[noise + 1], "the design's 2 layouts are too few to give the answer an interval"
        )
        # Its processes' results were in the run's own folder, and are gone with it.
        self.assertFalse(
            [n for n in os.listdir(os.path.realpath(self.report)) if "calibration" in n]
        )
        with open(self.log, encoding="utf-8") as file:
            written = [line.split("--benchmark_out=")[1].split()[0] for line in file]
        self.assertTrue(
            all(
                path.startswith(os.path.realpath(self.report) + "/.calibration-")
                for path in written[:6]
            ),
            written,
        )
        # --quiet would print none of it, so it runs none of it.
        os.unlink(self.log)
        self.assertEqual(self.run_runner("--quiet").returncode, 0)
        with open(self.log, encoding="utf-8") as file:
            self.assertEqual(len(file.readlines()), 8)

    def test_the_allocator_tunables_are_cleared_for_every_process_and_said(self) -> None:
        # (case, the runner's environment, what it clears)
        cases: list[tuple[str, dict[str, str], list[str]]] = [
            ("none set", {}, []),
            (
                "two set",
                {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1", "MALLOC_ARENA_MAX": "2"},
                ["GLIBC_TUNABLES", "MALLOC_ARENA_MAX"],
            ),
        ]
        for case, env, cleared in cases:
            with self.subTest(case):
                if os.path.exists(self.tunables):
                    os.unlink(self.tunables)
                result = self.run_runner(**env)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                with open(self.tunables, encoding="utf-8") as file:
                    given = file.read().splitlines()
                # The calibration's and the measured processes, and the program's runs.
                self.assertEqual(len(given), calibration.PROCESSES + calibration.PROGRAM_RUNS + 11)
                self.assertEqual(set(given), {"companion ", "program "})
                lines = result.stdout.splitlines()
                said = [line for line in lines if line.startswith("cleared ")]
                self.assertEqual(
                    said,
                    (
                        [
                            "cleared the allocator's tunables GLIBC_TUNABLES, MALLOC_ARENA_MAX for "
                            "every process it starts"
                        ]
                        if cleared
                        else []
                    ),
                )
                if said:
                    self.assertLess(
                        lines.index(said[0]),
                        lines.index("calibrating the noise: 6 processes of as built"),
                    )
                self.assertEqual(self.measurements()["cleared_variables"], cleared)

    def test_the_next_run_removes_the_last_and_keeps_what_its_own_measurements_name(self) -> None:
        self.assertEqual(self.run_runner().returncode, 0)
        first = self.current()
        # The folder named as a folder, with a trailing slash, is still the link.
        result = self.run_runner("--quiet", "-o", self.report + "/", FAKE_ODD="layout-2")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, f"measurements: {self.report}/measurements.json\n")
        self.assertTrue(os.path.islink(self.report))
        self.assertNotEqual(self.current(), first)
        self.assertEqual(self.generations(), sorted([self.current(), "lock"]))
        self.assertTrue(all(os.path.isfile(f) for f in self.named_files()))
        self.assertFalse(self.measurements()["same_instructions"])

    def test_a_second_run_at_once_refuses_naming_the_first_and_takes_nothing(self) -> None:
        first = self.start_runner()
        # Refused before it reads anything: a layout list it cannot read is not what it says.
        os.rename(self.list, self.list + ".away")
        second = self.run_runner()
        os.rename(self.list + ".away", self.list)
        self.assert_one_line(second, 1, f"is in use by layouts (process {first.pid}, started ")
        os.unlink(self.hold)
        out, err = first.communicate(timeout=60)
        self.assertEqual((first.returncode, err), (0, ""))
        self.assertTrue(all(os.path.isfile(f) for f in self.named_files()))

    def test_a_report_folder_of_an_earlier_version_is_taken_over(self) -> None:
        # (case, what the folder holds, whether the run takes it)
        cases: list[tuple[str, list[str], bool]] = [
            ("a report folder", ["measurements.json", "index.html", "processes-x/a.json"], True),
            ("an empty folder", [], True),
            ("a folder with more", ["index.html", "notes.txt"], False),
        ]
        for case, names, taken in cases:
            with self.subTest(case):
                for name in names:
                    os.makedirs(os.path.dirname(os.path.join(self.report, name)), exist_ok=True)
                    with open(os.path.join(self.report, name), "w", encoding="utf-8"):
                        pass
                os.makedirs(self.report, exist_ok=True)
                result = self.run_runner()
                if taken:
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertTrue(os.path.islink(self.report))
                    self.assertEqual(self.generations(), sorted([self.current(), "lock"]))
                    os.unlink(self.report)
                else:
                    self.assert_one_line(result, 1, "holds notes.txt, which is no part of a report")
                    self.assertEqual(sorted(os.listdir(self.report)), sorted(names))

    def test_the_report_runs_from_the_runner_s_own_package_whatever_pythonpath_says(self) -> None:
        tools = os.path.dirname(os.path.dirname(os.path.abspath(runner.__file__)))
        command = self.command("--report")
        at = command.index(LAUNCH)
        command[at] = f"import sys\nsys.path.insert(0, {tools!r})\n{LAUNCH}"
        env = {k: v for k, v in self.env.items() if k != "PYTHONPATH"}
        result = subprocess.run(
            command, env=env, cwd=self.root, capture_output=True, text=True, timeout=120
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.report, "index.html")))

    def test_a_report_folder_of_an_earlier_version_stays_until_the_link_replaces_it(self) -> None:
        os.makedirs(os.path.join(self.report, "processes-x"))
        for name in ("measurements.json", "index.html", "processes-x/a.json"):
            with open(os.path.join(self.report, name), "w", encoding="utf-8"):
                pass
        before = sorted(os.listdir(self.report))
        result = self.run_runner(patch=NO_INODE)
        self.assert_one_line(result, 1, "No space left on device; the measurements are kept in ")
        self.assertFalse(os.path.islink(self.report))
        self.assertEqual(sorted(os.listdir(self.report)), before)
        # The next run takes it over, and only then removes it.
        self.assertEqual(self.run_runner().returncode, 0)
        self.assertTrue(os.path.islink(self.report))
        self.assertFalse(
            any(
                n.startswith(("gen-", "earlier-"))
                for n in self.generations()
                if n != self.current()
            )
        )

    def test_the_report_is_made_into_the_generation_before_it_is_shown(self) -> None:
        result = self.run_runner("--report")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], f"report: {self.report}/index.html")
        # The report's own lines, as it prints them.
        self.assertIn("\nGNU 12.2.0 on fixture (", result.stdout)
        self.assertEqual(
            sorted(n for n in os.listdir(self.report) if not n.startswith("processes-")),
            ["index.html", "measurements.json", "verdicts.json"],
        )
        shown = self.current()
        # A report that fails leaves the last one whole, its own measurements included.
        failed = self.run_runner("--report", FAKE_COMPANION="unreportable")
        self.assert_one_line(failed, 1, "layouts: report: ")
        self.assertEqual(self.current(), shown)
        self.assertTrue(all(os.path.isfile(f) for f in self.named_files()))


class Failures(Fakes):
    def test_a_process_that_fails_is_named_with_its_cause(self) -> None:
        companion, missing = self.executables[0], os.path.join(self.root, "missing")
        # (mode, the executable, what the error says)
        cases = [
            ("fail", companion, f"{companion} exited with 3: arrays_vs_classes_bench: boom"),
            ("segv", companion, f"{companion} was killed by SIGSEGV"),
            (
                "empty",
                companion,
                "layout-00-process-0.json: empty file, not Google Benchmark JSON; "
                "the companion ended well without them",
            ),
            ("", missing, f"{missing}: cannot start it: No such file or directory"),
        ]
        for mode, executable, message in cases:
            with self.subTest(mode or "missing"):
                layout = processes.Layout("as built", executable, "as built")
                process = processes.plan([layout], 1, self.root, random.Random(1), FORM_TABLE)[0]
                with (
                    unittest.mock.patch.dict(os.environ, self.env | {"FAKE_COMPANION": mode}),
                    self.assertRaises(processes.RunError) as caught,
                ):
                    processes.run(layout, process, 1, 0.01, 60)
                self.assertTrue(str(caught.exception).endswith(message), caught.exception)
                self.assertNotIn("DEBUG", str(caught.exception))

    def test_a_failed_run_stops_at_once_and_leaves_the_last_report(self) -> None:
        self.assertEqual(self.run_runner().returncode, 0)
        shown = self.current()
        # (what fails, the environment, what the line says, the processes run)
        cases = [
            (
                "a process",
                {"FAKE_COMPANION": "fail"},
                "exited with 3: arrays_vs_classes_bench: boom",
                1,
            ),
            (
                "the program",
                {"FAKE_PROGRAM": "fail"},
                "program exited with 1: arrays_vs_classes: cannot read the wall clock",
                # The calibration's processes, which time the program too.
                calibration.PROCESSES,
            ),
        ]
        for case, env, message, ran in cases:
            with self.subTest(case):
                os.unlink(self.log)
                result = self.run_runner(**env)
                self.assert_one_line(result, 1, message)
                with open(self.log, encoding="utf-8") as file:
                    self.assertEqual(len(file.readlines()), ran, "a process after the failure")
                self.assertEqual(self.current(), shown)
                self.assertEqual(self.generations(), sorted([shown, "lock"]))

    def test_counts_that_cannot_be_made_leave_the_measurements(self) -> None:
        # (case, the environment, what the line says)
        cases = [
            ("valgrind fails to start", {"FAKE_VALGRIND": "broken"}, "failed to start tool"),
            ("no valgrind", {"PATH": os.path.join(self.root, "nothing")}, "not installed"),
        ]
        for case, env, message in cases:
            with self.subTest(case):
                result = self.run_runner(**env)
                self.assert_one_line(result, 0, "layouts: warning: no counts: ")
                self.assertIn(message, result.stderr)
                self.assertEqual(self.measurements()["counts"], {})

    def test_progress_that_cannot_be_written_is_said_as_such(self) -> None:
        # Buffered, as a standard output is unless told otherwise.
        env = {k: v for k, v in self.env.items() if k != "PYTHONUNBUFFERED"}
        with open("/dev/full", "w") as full:
            result = subprocess.run(
                self.command(), env=env, stdout=full, stderr=subprocess.PIPE, text=True
            )
        self.assert_one_line(
            result, 1, "cannot write its progress to standard output: No space left on device"
        )
        self.assertFalse(os.path.lexists(self.report))

    def test_a_write_that_fails_is_one_line_and_leaves_the_last_report(self) -> None:
        self.assertEqual(self.run_runner().returncode, 0)
        shown = self.current()
        # Files of no more than 1000 bytes from the measurements' write on, as on a full disk.
        limited = LAUNCH.replace(
            "sys.exit(runner.entry())",
            """import resource, signal
write = runner.write_measurements
def write_limited(path, text):
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.RLIM_INFINITY))
    write(path, text)
runner.write_measurements = write_limited
sys.exit(runner.entry())""",
        )
        command = self.command()
        command[command.index(LAUNCH)] = limited
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=120)
        self.assert_one_line(result, 1, "/measurements.json: File too large")
        self.assertEqual(self.current(), shown)
        self.assertEqual(self.generations(), sorted([shown, "lock"]))

    def test_finished_measurements_that_cannot_be_shown_are_kept_and_named(self) -> None:
        self.assertEqual(self.run_runner().returncode, 0)
        shown = self.current()
        interrupted = signalling_first("layouts.publish", "make_report", "SIGTERM")
        # A report killed by a signal, whatever it said before.
        killed = script(
            os.path.join(self.bin, "killed"),
            "import os, signal, sys\nsys.stderr.write('report: starting\\n')\nsys.stderr.flush()\n"
            "os.kill(os.getpid(), signal.SIGKILL)\n",
        )
        silent = script(os.path.join(self.bin, "silent"), "import sys\nsys.exit(2)\n")
        warning = "report: warning: a layout is odd\\nreport: the cause\\n"
        warns = script(
            os.path.join(self.bin, "warns"),
            f"import sys\nsys.stderr.write('{warning}')\nsys.exit(3)\n",
        )
        hanging = script(os.path.join(self.bin, "hanging"), "import time\ntime.sleep(600)\n")
        hangs = report_run_by(hanging) + "from layouts import publish\n"
        hangs += "publish.REPORT_TIMEOUT_SECONDS = 1.0\n"
        full = open("/dev/full", "w")
        self.addCleanup(full.close)
        # (case, options, the runner's patch, its environment, its standard output, the status,
        # what the line says before where the measurements are)
        cases: list[tuple[str, tuple[str, ...], str, dict[str, str], Any, int, str]] = [
            (
                "the verdicts cannot be written",
                ("--quiet", "--report"),
                "",
                {},
                full,
                1,
                "report: cannot write the verdicts to standard output: No space left on device",
            ),
            (
                "the report refuses the results",
                ("--report",),
                "",
                {"FAKE_COMPANION": "unreportable"},
                subprocess.PIPE,
                1,
                "holds no benchmarks",
            ),
            (
                "no inode for the link",
                (),
                NO_INODE,
                {},
                subprocess.PIPE,
                1,
                "No space left on device",
            ),
            (
                "the report killed",
                ("--report",),
                report_run_by(killed),
                {},
                subprocess.PIPE,
                1,
                "the report was killed by SIGKILL",
            ),
            (
                "the report fails without a word",
                ("--report",),
                report_run_by(silent),
                {},
                subprocess.PIPE,
                2,
                "the report exited with 2: no message",
            ),
            (
                "the report warns, then fails",
                ("--report",),
                report_run_by(warns),
                {},
                subprocess.PIPE,
                3,
                "layouts: report: the cause; ",
            ),
            (
                "the report hangs",
                ("--report",),
                hangs,
                {},
                subprocess.PIPE,
                1,
                "the report had not finished after 1 s",
            ),
            ("interrupted in the report", ("--report",), interrupted, {}, subprocess.PIPE, 143, ""),
        ]
        kept = []
        for case, options, patch, env, stdout, status, message in cases:
            with self.subTest(case):
                result = self.run_runner(*options, patch=patch, stdout=stdout, **env)
                self.assert_one_line(result, status, message)
                found = re.search(
                    "; the measurements are kept in (.*)/measurements.json$", result.stderr
                )
                self.assertIsNotNone(found, result.stderr)
                assert found is not None
                kept.append(found.group(1))
                # A report of them by hand reads the files they name, where the line says.
                self.assertNotIn(".report.generations/gen-", result.stderr)
                with open(os.path.join(kept[-1], "measurements.json"), encoding="utf-8") as file:
                    document = json.load(file)
                for layout in document["layouts"]:
                    for process in layout["processes"]:
                        self.assertTrue(os.path.isfile(os.path.join(kept[-1], process["results"])))
                self.assertEqual(self.current(), shown)
                self.assertEqual(os.listdir(self.tmp), [])
        self.assertIn("interrupted by SIGTERM", result.stderr)
        # Nor does a later run take them.
        self.assertEqual(self.run_runner().returncode, 0)
        self.assertTrue(all(os.path.isfile(os.path.join(k, "measurements.json")) for k in kept))

    def test_bad_settings_are_refused_in_one_line(self) -> None:
        # (setting, its value, what the line says)
        cases = [
            ("--processes", "1", "--processes 1: each layout needs from 2 to 1000"),
            ("--processes", "1001", "--processes 1001: each layout needs from 2 to 1000"),
            ("--processes", "1" + "0" * 20, "--processes 1" + "0" * 20 + ": each layout needs"),
            ("--repetitions", "0", "--repetitions 0: needs at least 1"),
            (
                "--repetitions",
                "2501",
                "--processes 2 of --repetitions 2501: more than 5000 repetitions of a layout",
            ),
            ("--repetitions", "1000000000", "more than 5000 repetitions of a layout"),
            ("--min-time", "inf", "--min-time inf: needs a positive number of seconds"),
            ("--min-time", "nan", "--min-time nan: needs a positive number of seconds"),
            ("--min-time", "0", "--min-time 0.0: needs a positive number of seconds"),
            ("--min-time", "-1", "--min-time -1.0: needs a positive number of seconds"),
            (
                "--min-time",
                "10.01",
                "--min-time 10.01: needs a positive number of seconds, at most 10",
            ),
            ("--min-time", "1e9", "--min-time 1000000000.0: needs a positive number"),
            ("--program-runs", "-1", "--program-runs -1: needs from 0 to 20000"),
            ("--program-runs", "20001", "--program-runs 20001: needs from 0 to 20000"),
            ("--program-runs", "1000000000000", "--program-runs 1000000000000: needs from 0"),
            ("--seed", "-1", "--seed -1: needs a number from 0 to 4294967295"),
            ("--seed", str(2**32), f"--seed {2**32}: needs a number from 0 to 4294967295"),
            # Not the current folder, which an empty name would become.
            ("-o", "", "-o '': names no folder"),
        ]
        for option, value, message in cases:
            with self.subTest(option, value=value):
                result = self.run_runner(f"{option}={value}")
                self.assert_one_line(result, 2, message)
                self.assertFalse(os.path.lexists(self.report))
        # The bounds themselves are settings.
        for option, value in (("--processes", "1000"), ("--repetitions", "2500")):
            with self.subTest(option, value=value):
                args = command_line.arguments(
                    ["-o", "x", "--processes", "2", f"{option}={value}", "l"]
                )
                self.assertEqual(getattr(args, option[2:]), int(value))
        args = command_line.arguments(["-o", "x", "--min-time=10", "--program-runs=20000", "l"])
        self.assertEqual((args.min_time, args.program_runs), (10.0, 20000))
        # The defaults README states.
        args = command_line.arguments(["-o", "x", "l"])
        self.assertEqual(
            (args.processes, args.repetitions, args.min_time, args.program_runs, args.seed),
            (3, 2, 0.015, 100, None),
        )

    def test_a_layout_list_that_is_no_file_of_the_build_is_refused_in_one_line(self) -> None:
        many = json.dumps({"program": "p", "layouts": [{"layout": "x"}] * 67})
        # (case, what takes the list's place, what the line says)
        cases: list[tuple[str, Callable[[str], object], str]] = [
            ("a FIFO", os.mkfifo, "layouts.json: a FIFO, not a layout list"),
            (
                "/dev/zero",
                lambda path: os.symlink("/dev/zero", path),
                "layouts.json: a character device, not a layout list",
            ),
            ("a folder", os.mkdir, "layouts.json: a directory, not a layout list"),
            (
                "a file beyond the bound",
                lambda path: os.truncate(written(path, b""), 64 * 2**20 + 1),
                "layouts.json: larger than 64 MiB, more than a layout list holds; not read",
            ),
            (
                "nested too deeply",
                lambda path: written(path, b"[" * 100_000),
                "layouts.json: cannot read the layout list: maximum recursion depth exceeded",
            ),
            (
                "not UTF-8",
                lambda path: written(path, b'{"program": "\xff"}'),
                "layouts.json: cannot read the layout list",
            ),
            (
                "too many layouts",
                lambda path: written(path, many.encode()),
                "layouts.json: layouts holds 67, more than 66",
            ),
            (
                "no file",
                lambda path: None,
                "layouts.json: cannot read it: No such file or directory",
            ),
        ]
        for case, make, message in cases:
            with self.subTest(case):
                if os.path.isdir(self.list) and not os.path.islink(self.list):
                    os.rmdir(self.list)
                elif os.path.lexists(self.list):
                    os.unlink(self.list)
                make(self.list)
                result = self.run_runner()
                self.assert_one_line(result, 1, message)
                self.assertFalse(os.path.lexists(self.report))
        # A list whose layouts, at the settings, make more repetitions than the report holds,
        # with the bound lowered to what the fixture's three layouts of 2 of 1 exceed.
        with open(self.list, "w", encoding="utf-8") as file:
            file.write(self.listed)
        result = self.run_runner(patch="import layouts.layout_list as l; l.MAX_RUN_REPETITIONS = 5")
        self.assert_one_line(
            result, 1, "layouts.json: 3 layouts of --processes 2 of --repetitions 1: more than 5"
        )
        self.assertFalse(os.path.lexists(self.report))

    def test_a_stopped_process_is_ended_at_its_timeout(self) -> None:
        stopping = ["/bin/sh", "-c", "kill -STOP $$"]
        with self.assertRaisesRegex(children.ChildError, "had not finished after 1 s"):
            children.run(stopping, 1)
        # The timeout grows with the work, from a floor that covers a busy machine.
        self.assertEqual(processes.timeout(3, 20, 0.02), processes.TIMEOUT_FLOOR_SECONDS)
        self.assertGreater(processes.timeout(10, 20, 1.0), 10 * 10 * 20 * 1.0)


class Interrupts(Fakes):
    def test_an_interrupt_ends_the_child_and_the_run_in_one_line(self) -> None:
        # (signal, where the run is held, the status)
        cases: list[tuple[signal.Signals, dict[str, str], int]] = [
            (signal.SIGINT, {}, 130),
            (signal.SIGTERM, {"FAKE_VALGRIND": "hold", "FAKE_COMPANION": ""}, 143),
            # A terminal closed.
            (signal.SIGHUP, {"FAKE_VALGRIND": "hold", "FAKE_COMPANION": ""}, 129),
        ]
        self.assertEqual(self.run_runner().returncode, 0)
        shown = self.current()
        for signum, env, status in cases:
            with self.subTest(signum.name):
                if os.path.exists(self.pid):
                    os.unlink(self.pid)
                started = self.start_runner(**env)
                child = self.held_pid()
                started.send_signal(signum)
                out, err = started.communicate(timeout=60)
                self.assertEqual(started.returncode, status, err)
                self.assertEqual(err, f"layouts: interrupted by {signum.name}\n")
                self.assertFalse(alive(child))
                self.assertEqual(self.current(), shown)
                self.assertEqual(self.generations(), sorted([shown, "lock"]))
                self.assertEqual(os.listdir(self.tmp), [])

    def test_an_interrupt_once_the_new_report_is_shown_stops_nothing(self) -> None:
        at_the_switch = """
import os, signal
from tool_io import folder
replace = os.replace
def replace_then_signal(source, target):
    replace(source, target)
    if target == {report!r}:
        os.kill(os.getpid(), signal.{signal})
folder.os.replace = replace_then_signal
"""
        at_the_last_line = signalling_first(
            "tool_io.console", "say", "{signal}", 'args[0].startswith("measurements: ")'
        )
        self.assertEqual(self.run_runner().returncode, 0)
        # (where, what sends it, the signal)
        cases = [
            ("at the switch", at_the_switch, "SIGINT"),
            ("at the switch", at_the_switch, "SIGHUP"),
            ("at the last line", at_the_last_line, "SIGTERM"),
        ]
        for where, patch, name in cases:
            with self.subTest(where, signal=name):
                shown = self.current()
                result = self.run_runner(patch=patch.format(report=self.report, signal=name))
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(
                    result.stdout.splitlines()[-1], f"measurements: {self.report}/measurements.json"
                )
                self.assertNotEqual(self.current(), shown)
                # The run it replaced, gone whole.
                self.assertEqual(self.generations(), sorted([self.current(), "lock"]))

    def test_a_run_whose_wrapper_dies_ends_as_if_stopped(self) -> None:
        self.assertEqual(self.run_runner().returncode, 0)
        shown = self.current()
        # As cmake -E env runs it: a parent that waits for it.
        self.wrapper = ("/bin/sh", "-c", '"$@"; :', "sh")
        started = self.start_runner()
        child = self.held_pid()
        with open(os.path.join(self.root, ".report.generations", "lock"), encoding="utf-8") as file:
            found = re.search(r"process (\d+)", file.read())
        assert found is not None
        runner_pid = int(found.group(1))
        self.assertNotEqual(runner_pid, started.pid)
        started.kill()
        out, err = started.communicate(timeout=60)
        wait_for(lambda: not alive(runner_pid), "the runner to end with its wrapper")
        self.assertEqual(err, "layouts: interrupted by SIGTERM\n")
        self.assertFalse(alive(child))
        self.assertEqual(self.current(), shown)
        self.assertEqual(self.generations(), sorted([shown, "lock"]))

    def test_a_killed_run_takes_its_child_along_and_the_next_run_clears_up(self) -> None:
        # (the child the run is killed in, what holds it); all a killed run leaves is in its
        # generation, for the next run to remove.
        held: list[tuple[str, dict[str, str]]] = [
            ("the companion", {}),
            ("valgrind", {"FAKE_VALGRIND": "hold", "FAKE_COMPANION": ""}),
        ]
        self.assertEqual(self.run_runner().returncode, 0)
        for name, env in held:
            with self.subTest(name):
                started = self.start_runner(**env)
                child = self.held_pid()
                started.kill()
                started.communicate(timeout=60)
                wait_for(lambda: not alive(child), f"{name} to die with the runner")
                os.unlink(self.hold)
                self.assertEqual(len(self.generations()), 3, "the shown, the killed and the lock")
                self.assertEqual(os.listdir(self.tmp), [])
                self.assertEqual(self.run_runner().returncode, 0)
                self.assertEqual(self.generations(), sorted([self.current(), "lock"]))
                os.unlink(self.pid)


class Parts(unittest.TestCase):
    def test_the_provenance_names_this_machine_and_what_the_results_say(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "process-0.json")
            with open(path, "w", encoding="utf-8") as file:
                json.dump({"context": {"compiler": "GNU 12.2.0", "cxx_flags": ""}}, file)
            found = provenance.provenance(None, "2026-12-25", path)
        self.assertEqual(found["host"], socket.gethostname() or "unknown")
        # No commit given, none in the results, and empty flags: unknown.
        self.assertEqual(
            (found["commit"], found["compiler"], found["flags"]),
            ("unknown", "GNU 12.2.0", "unknown"),
        )

    def test_a_failed_write_of_the_measurements_names_a_file(self) -> None:
        # A write that names no file names measurements.json; one that names its own keeps it.
        for given, named in ((None, "/x/measurements.json"), ("/x/.tmp-1", "/x/.tmp-1")):
            with self.subTest(given=given):
                error = OSError(28, "No space left on device")
                error.filename = given
                with unittest.mock.patch.object(
                    runner.replaced, "replace_together", side_effect=error
                ), self.assertRaises(OSError) as raised:
                    runner.write_measurements("/x/measurements.json", "{}")
                self.assertEqual(raised.exception.filename, named)

    def test_the_calibration_asks_the_forecast_for_its_lines_as_the_run_will_go(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "process-0.json")
            with open(path, "w", encoding="utf-8") as file:
                json.dump(results(pair([2.0, 2.1], [2.2, 2.3], ("call/warm/512",))), file)
            args = command_line.arguments(
                ["-o", "x", "--processes", "3", "--program-runs", "10", "x"]
            )
            user = processes.Layout("as built", "/x/0", "as built")
            names = [
                f"{form}/call/{state}/512/real_time"
                for form in ("array", "xyz")
                for state in ("warm", "cold")
            ]
            timing = calibration.Timing(process_seconds=1.0, program_seconds=0.1)
            asked = calibration.request([path, path], args, [user], [{}], names, timing, FORM_TABLE)
            # Without the design the answer is the user's build's own, from twice the processes;
            # each process takes a second, the program a tenth.
            self.assertEqual(
                asked["settings"],
                [
                    {
                        "processes": count,
                        "answer_processes": 2 * count,
                        "seconds": 2 * count + 1 + calibration.AFTER_MEASURING_SECONDS,
                    }
                    for count in (3, 6)
                ],
            )
            self.assertEqual((asked["passes"], asked["design"]), (2, []))
            request = os.path.join(directory, "request.json")
            with open(request, "w", encoding="utf-8") as file:
                json.dump(asked, file)
            noise, outlook = calibration.forecast(request)
            self.assertTrue(noise.startswith("calibration: the ratio differs"), noise)
            self.assertTrue(
                outlook.startswith(
                    "at this noise the answer's 97.5% interval will be about ±0.0%, in about "
                    f"{duration(6 + 1 + calibration.AFTER_MEASURING_SECONDS)} with 3 processes"
                ),
                outlook,
            )
            # The forecast's own failure, in its own line.
            asked["results"] = [path]
            with open(request, "w", encoding="utf-8") as file:
                json.dump(asked, file)
            with self.assertRaisesRegex(
                processes.RunError, "^calibration: no warm pass measured in two processes$"
            ):
                calibration.forecast(request)

    def test_the_calibration_plans_the_run_and_twice_its_processes(self) -> None:
        args = command_line.arguments(["-o", "x", "--processes", "3", "--program-runs", "10", "x"])
        layouts = [
            processes.Layout("as built", "/x/0", "as built"),
            processes.Layout("design 1", "/x/1", "design", "aliased"),
            processes.Layout("design 2", "/x/2", "design", "apart"),
            processes.Layout("aligned", "/x/3", "aligned"),
        ]
        placed = [{"add_arrays": placement.Placed(0x1000 + 16 * i, 43)} for i in range(4)]
        # Three passes; the user's build also times the in-line loops, twice the benchmarks.
        names = [
            f"{form}/{kind}/{state}/{size}/real_time"
            for form in ("array", "xyz")
            for kind in ("call", "in_line")
            for state, size in (("warm", 512), ("warm", 8192), ("cold", 1000000))
        ]
        timing = calibration.Timing(process_seconds=1.0, program_seconds=0.1)
        asked = calibration.request(["p.json"], args, layouts, placed, names, timing, FORM_TABLE)
        self.assertEqual(
            asked["design"],
            [
                {"placement": {"add_arrays": {"address": 0x1010, "size": 43}}, "aliased": True},
                {"placement": {"add_arrays": {"address": 0x1020, "size": 43}}, "aliased": False},
            ],
        )
        # The design's answer rests on each layout's processes; the user's build runs twice as
        # many processes, each twice as long, and aligned twice as many: 2 * 2 + 1 + 1 + 2
        # process times a process a layout, the program's runs and what comes after.
        after = calibration.AFTER_MEASURING_SECONDS
        self.assertEqual(
            asked["settings"],
            [
                {"processes": 3, "answer_processes": 3, "seconds": 8 * 3 + 1 + after},
                {"processes": 6, "answer_processes": 6, "seconds": 8 * 6 + 1 + after},
            ],
        )
        self.assertEqual((asked["passes"], asked["results"]), (3, ["p.json"]))

    def test_the_calibration_times_each_process_and_a_run_of_the_program(self) -> None:
        layout = processes.Layout("as built", "/x/0", "as built")
        runs = processes.plan([layout], 2, "/x", random.Random(1), FORM_TABLE)[:2]
        clock = unittest.mock.patch.object(calibration.time, "monotonic")
        with unittest.mock.patch.object(processes, "run"), clock as monotonic:
            monotonic.side_effect = [10.0, 12.0, 20.0, 23.5]
            self.assertEqual(calibration.measured(layout, runs, 1, 0.01, NAMES), [2.0, 3.5])
        # (the program's runs, the mean time of one)
        for count, mean in ((2, 0.5), (0, 1.0)):
            with unittest.mock.patch.object(calibration.program, "runs"), clock as monotonic:
                # The middle one is the quiet progress's own clock.
                monotonic.side_effect = [30.0, 0.0, 31.0]
                self.assertEqual(
                    calibration.program_seconds("/x/p", count, random.Random(1), FORM_TABLE), mean
                )

    def test_a_forecast_that_fails_or_hangs_is_one_line(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            # (case, the script run in place of the forecast, the error's line)
            cases = [
                (
                    "it hangs",
                    "import time\ntime.sleep(600)\n",
                    "calibration: the forecast had not finished after 1 s",
                ),
                (
                    "it is killed",
                    "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n",
                    "the calibration's forecast was killed by SIGKILL",
                ),
                (
                    "it fails without a word",
                    "import sys\nsys.exit(2)\n",
                    "the calibration's forecast exited with 2: no message",
                ),
                (
                    "it says why, last",
                    "import sys\n"
                    "sys.stderr.write('calibration: warning\\ncalibration: why\\n\\n')\n"
                    "sys.exit(1)\n",
                    "calibration: why",
                ),
            ]
            for case, body, message in cases:
                fake = script(os.path.join(directory, "forecast"), body)
                with (
                    self.subTest(case),
                    unittest.mock.patch.object(
                        children, "tool", return_value=([fake], dict(os.environ))
                    ),
                    unittest.mock.patch.object(calibration, "FORECAST_TIMEOUT_SECONDS", 1.0),
                    self.assertRaises(processes.RunError) as caught,
                ):
                    calibration.forecast(os.path.join(directory, "request.json"))
                self.assertEqual(str(caught.exception), message)

    def test_the_program_runs_say_how_far_they_are_every_fifty(self) -> None:
        said: list[str] = []
        printed = children.Finished(OUTPUT, "")
        with (
            unittest.mock.patch("layouts.program.children.run", return_value=printed),
            unittest.mock.patch(
                "layouts.progress.console.say", side_effect=lambda line, what: said.append(line)
            ),
        ):
            found = program.runs(
                "/x/program", 120, random.Random(1), Progress(quiet=False), FORM_TABLE
            )
        self.assertEqual(len(found), 120)
        self.assertEqual(
            [line.split(":")[0] for line in said],
            ["running the program 120 times"]
            + [f"the program, run {n} of 120" for n in (1, 50, 100, 120)],
        )

    def test_each_program_run_has_its_stack_moved_anew_within_a_page(self) -> None:
        environments: list[dict[str, str]] = []

        def printing(command: list[str], timeout: float, env: dict[str, str]) -> Any:
            environments.append(env)
            return children.Finished(OUTPUT, "")

        with unittest.mock.patch("layouts.program.children.run", side_effect=printing):
            program.runs("/x/program", 5, random.Random(7), Progress(quiet=True), FORM_TABLE)
        paddings = [len(env.get(processes.PADDING_VARIABLE, "")) for env in environments]
        self.assertTrue(all(0 <= padding < 4096 for padding in paddings), paddings)
        self.assertGreater(len(set(paddings)), 1, paddings)
        self.assertTrue(all(env["PATH"] == os.environ["PATH"] for env in environments))

    def test_a_listing_that_does_not_end_is_stopped_after_two_minutes(self) -> None:
        communicate = subprocess.Popen.communicate

        def timing_out(child: subprocess.Popen, *args: Any, timeout: Any = None) -> Any:
            if timeout is not None:
                raise subprocess.TimeoutExpired(child.args, timeout)
            return communicate(child, *args)

        with (
            tempfile.TemporaryDirectory() as directory,
            unittest.mock.patch.object(subprocess.Popen, "communicate", timing_out),
        ):
            companion = script(
                os.path.join(directory, "companion"), "import time\ntime.sleep(600)\n"
            )
            layout = processes.Layout("as built", companion, "as built")
            with self.assertRaises(processes.RunError) as caught:
                runner.benchmark_names([layout])
        self.assertEqual(
            str(caught.exception),
            f"cannot list the companion's benchmarks: {companion} had not finished after 120 s, "
            "so it was stopped",
        )

    def test_a_duration_reads_in_seconds_then_minutes(self) -> None:
        cases = [(0.4, "0 s"), (59.4, "59 s"), (59.6, "1 min 00 s"), (754, "12 min 34 s")]
        self.assertEqual([duration(seconds) for seconds, _ in cases], [t for _, t in cases])

    def test_the_time_left_is_the_time_so_far_a_step_times_the_steps_left(self) -> None:
        said: list[str] = []
        progress = Progress(quiet=False)
        clock = [100.0, 130.0, 160.0, 235.0]
        with (
            unittest.mock.patch("layouts.progress.time.monotonic", side_effect=clock),
            unittest.mock.patch(
                "layouts.progress.console.say", side_effect=lambda line, what: said.append(line)
            ),
        ):
            progress.start("measuring")
            progress.done("process 2 of 8", 2, 8)
            progress.done("process 3 of 8", 3, 8)
            progress.done("process 8 of 8", 8, 8)
        self.assertEqual(
            said,
            [
                "measuring",
                "process 2 of 8: about 1 min 30 s left",
                "process 3 of 8: about 1 min 40 s left",
                "process 8 of 8: done",
            ],
        )

    def test_configure_records_the_source_commit(self) -> None:
        source = os.environ["SOURCE_DIR"]
        with open(os.environ["MEASURED_BUILD"], encoding="utf-8") as file:
            commit = file.read().split('commit = R"build(', 1)[1].split(")build", 1)[0]
        is_git = subprocess.run(["git", "-C", source, "rev-parse"], capture_output=True).returncode
        if is_git == 0:
            self.assertRegex(commit, r"^[0-9A-Za-z._+-]+$")
            self.assertNotEqual(commit, "unknown")
        else:
            self.assertEqual(commit, "unknown")

    def test_padding_is_no_part_of_an_instruction_listing(self) -> None:
        listing = "\n".join(
            [
                "0000000000001000 <_Z10add_arraysPKfS0_Pf>:",
                "    1000:\tint3",
                "    1001:\tmovss  (%rdi),%xmm0",
                "    1005:\tnop",
                "    1006:\tnopw   0x0(%rax,%rax,1)",
                "    100c:\tjne    1001 <_Z10add_arraysPKfS0_Pf+0x1>",
                "    100e:\txchg   %ax,%ax",
                "    1010:\tret",
                "    1011:\tcs nopw 0x0(%rax,%rax,1)",
            ]
        )
        with unittest.mock.patch.object(placement, "_tool", return_value=listing):
            found = placement.instructions("/x/companion", FORM_TABLE)
        self.assertEqual(
            found["add_arrays"],
            ["movss (%rdi),%xmm0", "jne <instruction 0>", "ret"],
        )

    def test_the_runner_asks_to_end_with_its_parent_and_ends_if_it_already_has(self) -> None:
        # (case, the parent before and after the request, whether the runner ends itself)
        cases = [("its parent lives", [10, 10], False), ("its parent died", [10, 1], True)]
        for case, parents, ends in cases:
            asked = unittest.mock.Mock(return_value=0)
            with (
                self.subTest(case),
                unittest.mock.patch.object(children, "_prctl", return_value=asked),
                unittest.mock.patch.object(children.os, "getppid", side_effect=parents),
                unittest.mock.patch.object(children.os, "kill") as kill,
            ):
                children.end_with_parent()
                asked.assert_called_once_with(children._PR_SET_PDEATHSIG, signal.SIGTERM)
                self.assertEqual(
                    kill.call_args_list,
                    [unittest.mock.call(os.getpid(), signal.SIGTERM)] if ends else [],
                )

    def test_a_child_is_ended_by_sigterm_first_and_by_sigkill_if_it_stays(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            running, ended = (os.path.join(directory, name) for name in ("running", "ended"))
            # (case, the child's trap of SIGTERM, whether it records one)
            cases = [
                ("it ends on SIGTERM", f'trap "touch {ended}; exit 0" TERM', True),
                ("it ignores SIGTERM", 'trap "" TERM', False),
            ]
            for case, trap, records in cases:
                with self.subTest(case), unittest.mock.patch.object(children, "GRACE_SECONDS", 0.5):
                    for path in (running, ended):
                        if os.path.exists(path):
                            os.unlink(path)
                    loop = f"{trap}; touch {running}; while :; do sleep 0.05; done"
                    child = children.Child(["/bin/sh", "-c", loop])
                    wait_for(lambda: os.path.exists(running), "the child to run")
                    child.end()
                    self.assertIsNotNone(child.process.returncode)
                    self.assertEqual(os.path.exists(ended), records)

    @unittest.skipUnless(shutil.which("valgrind"), "needs valgrind")
    def test_valgrind_ended_or_killed_leaves_nothing_in_tmpdir(self) -> None:
        valgrind = str(shutil.which("valgrind"))
        # (case, how it ends)
        cases: list[tuple[str, Any]] = [
            ("ended", lambda child: child.end()),
            ("killed", lambda child: os.killpg(child.process.pid, signal.SIGKILL)),
        ]
        for case, ending in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                tmp, running = os.path.join(directory, "tmp"), os.path.join(directory, "running")
                os.makedirs(tmp)
                spinning = f"#!/bin/sh\ntouch {running}\nwhile :; do :; done\n"
                program = os.path.join(directory, "program")
                with open(program, "w", encoding="utf-8") as file:
                    file.write(spinning)
                os.chmod(program, 0o755)
                out = os.path.join(directory, "callgrind.out")
                command = counts._command(valgrind, program, "x", out)
                with (
                    unittest.mock.patch.dict(os.environ, {"TMPDIR": tmp}),
                    children.Child(command) as child,
                ):
                    wait_for(lambda: os.path.exists(running), "valgrind to run the program")
                    ending(child)
                self.assertEqual(os.listdir(tmp), [])

    def test_loads_and_stores_per_element_from_callgrind_profiles(self) -> None:
        with tempfile.TemporaryDirectory() as directory:
            script(
                os.path.join(directory, "valgrind"),
                VALGRIND,
                BASELINE=BASELINE_PROFILE,
                PASS=PASS_PROFILE,
            )
            with unittest.mock.patch.dict(os.environ, {"PATH": directory}):
                # Three runs, two at a time: the baseline and each pass, profiled alike here.
                counted = counts.per_element(
                    "/x/companion",
                    ["warm/512", "warm/8192"],
                    directory,
                    Progress(quiet=True),
                    FORM_TABLE,
                )
                # A form of the table whose routine the runs never call.
                loop = {"name": "pass", "symbol": "_Z4passv", "body": "std_array loop"}
                third = {
                    **TABLE[0],
                    "form": "std_array",
                    "routine": {**TABLE[0]["routine"], "name": "add", "symbol": "_Z3addv"},
                    "loop": {**TABLE[0]["loop"], **loop},
                }
                with self.assertRaises(counts.CountError) as raised:
                    counts.per_element(
                        "/x/companion",
                        ["warm/512"],
                        directory,
                        Progress(quiet=True),
                        forms.parse([*TABLE, third], "forms.json"),
                    )
        for name in ("warm/512", "warm/8192"):
            self.assertEqual({form: vars(c) for form, c in counted[name].items()}, COUNTED)
        self.assertEqual(
            str(raised.exception), "/x/companion: the std_array warm/512 pass made no calls"
        )


if __name__ == "__main__":
    unittest.main()
