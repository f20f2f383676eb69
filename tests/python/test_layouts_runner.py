"""The layout runner as it runs the companion: its report folder, its failures, its interrupts
and its console, with a fake companion, program and valgrind that take no time."""

import json
import math
import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock
from typing import Any

from fixtures import layout_times, pair, results
from scipy.stats import t

from report.results import FORMS

from layouts import __main__ as runner
from layouts import calibration, children, counts, placement, processes, program
from layouts.progress import Progress, duration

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
        {"name": "pair/call/warm/512/real_time", "run_type": "iteration", "probe_ns": index + ns}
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

def placed(executable):
    names = [*placement.FUNCTIONS, *placement.LOOP_CALLS]
    return {name: placement.Placed(0x1000 + 0x40 * i, 24) for i, name in enumerate(names)}

def listing(executable):
    odd = os.environ.get("FAKE_ODD")
    extra = ["ud2"] if odd and executable.endswith(odd) else []
    return {name: ["push %rbp", "ret", *extra] for name in placement.FUNCTIONS}

placement.placement = placement.program_placement = placed
placement.instructions = listing
sys.exit(runner.entry())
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
                    "layouts": [
                        {"layout": name, "role": role, "data": data, "executable": executable}
                        for (name, role, data), executable in zip(roles, self.executables)
                    ],
                },
                file,
            )
        self.report = os.path.join(self.root, "report")
        self.log = os.path.join(self.root, "log")
        self.tunables = os.path.join(self.root, "tunables")
        self.hold = os.path.join(self.root, "hold")
        self.pid = os.path.join(self.root, "pid")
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

    def run_runner(self, *options: str, **env: str) -> "subprocess.CompletedProcess[str]":
        return subprocess.run(
            self.command(*options),
            env=dict(self.env, **env),
            capture_output=True,
            text=True,
            timeout=120,
            check=False,
        )

    def start_runner(self, *options: str, **env: str) -> "subprocess.Popen[str]":
        """A runner held in its first process (or in valgrind) until self.hold is removed."""
        with open(self.hold, "w"):
            pass
        self.addCleanup(self.release)
        started = subprocess.Popen(
            self.command(*options),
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
        # 0.04 * sqrt(6 / 5). The fakes place every layout's code alike, so the model's answer
        # is the mean of the layout whose data lie apart, from its n processes, one pass at 95%
        # on the 2 n - 2 degrees of freedom of the two layouts' means.
        spread = 0.04 * math.sqrt(6 / 5)
        self.assertEqual(
            lines[noise],
            f"calibration: the ratio differs between processes by {spread:.1%} (standard "
            "deviation, warm passes of 512 elements); the state probe took 1 to 7 ns",
        )
        half = [math.expm1(t.ppf(0.975, 2 * n - 2) * spread / math.sqrt(n)) for n in (2, 4)]
        self.assertRegex(
            lines[noise + 1],
            rf"^at this noise the answer's 95.0% interval will be about ±{half[0]:.1%}, in about "
            rf"[0-9]+ s with 2 processes a layout; twice as many \(--processes 4; for the report "
            rf"target ARRAYS_VS_CLASSES_REPORT_PROCESSES=4\) would give about ±{half[1]:.1%}, "
            r"in about [0-9]+ s$",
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
        second = self.run_runner()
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

    def test_the_report_is_made_into_the_generation_before_it_is_shown(self) -> None:
        result = self.run_runner("--report")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], f"report: {self.report}/index.html")
        self.assertEqual(
            sorted(n for n in os.listdir(self.report) if not n.startswith("processes-")),
            ["index.html", "measurements.json", "verdicts.json"],
        )
        shown = self.current()
        # A report that fails leaves the last one whole, its own measurements included.
        failed = self.run_runner("--report", FAKE_COMPANION="unreportable")
        self.assertEqual(failed.returncode, 1)
        self.assertEqual(len(failed.stderr.splitlines()), 1, failed.stderr)
        self.assertTrue(failed.stderr.startswith("report: "), failed.stderr)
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
                process = processes.plan([layout], 1, self.root, random.Random(1))[0]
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
write = runner.write_atomically
def write_limited(path, text):
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.RLIM_INFINITY))
    write(path, text)
runner.write_atomically = write_limited
sys.exit(runner.entry())""",
        )
        command = self.command()
        command[command.index(LAUNCH)] = limited
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=120)
        self.assert_one_line(result, 1, "/measurements.json: File too large")
        self.assertEqual(self.current(), shown)
        self.assertEqual(self.generations(), sorted([shown, "lock"]))

    def test_bad_settings_are_refused_in_one_line(self) -> None:
        # (setting, its value, what the line says)
        cases = [
            ("--processes", "1", "--processes 1: each layout needs at least 2"),
            ("--repetitions", "0", "--repetitions 0: needs at least 1"),
            ("--min-time", "inf", "--min-time inf: needs a positive number of seconds"),
            ("--min-time", "nan", "--min-time nan: needs a positive number of seconds"),
            ("--min-time", "0", "--min-time 0.0: needs a positive number of seconds"),
            ("--min-time", "-1", "--min-time -1.0: needs a positive number of seconds"),
            ("--program-runs", "-1", "--program-runs -1: cannot be negative"),
        ]
        for option, value, message in cases:
            with self.subTest(option, value=value):
                result = self.run_runner(f"{option}={value}")
                self.assert_one_line(result, 2, message)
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

    def test_a_killed_run_takes_its_child_along_and_the_next_run_clears_up(self) -> None:
        started = self.start_runner()
        child = self.held_pid()
        started.kill()
        started.communicate(timeout=60)
        wait_for(lambda: not alive(child), "the companion to die with the runner")
        os.unlink(self.hold)
        self.assertEqual(len(self.generations()), 2, "the killed run's own and the lock")
        self.assertEqual(self.run_runner().returncode, 0)
        self.assertEqual(self.generations(), sorted([self.current(), "lock"]))


class Parts(unittest.TestCase):
    def test_the_calibrations_spread_is_the_noise_it_is_given(self) -> None:
        # 400 seeded calibrations of 6 processes, each size about a mean of its own, at a known
        # noise of 4% on the log scale: their pooled variances average the truth's square.
        rng = random.Random(7)
        means = {512: 0.0, 8192: 0.1, 262144: -0.2, 1000000: 0.3}
        found = []
        for _ in range(400):
            per_process = [
                {size: rng.gauss(mean, 0.04) for size, mean in means.items()} for _ in range(6)
            ]
            # A size only one process measured says nothing of the spread.
            per_process[0][64] = 5.0
            pooled, each = calibration.spreads(per_process)
            self.assertEqual(sorted(each), sorted(means))
            found.append(pooled**2)
        self.assertAlmostEqual(sum(found) / len(found) / 0.04**2, 1.0, delta=0.05)
        with self.assertRaisesRegex(processes.RunError, "no warm pass measured in two processes"):
            calibration.spreads([{512: 0.0}, {8192: 0.0}])

    def test_the_calibration_reads_the_state_probe_of_the_pair_benchmark(self) -> None:
        document = results(pair([2.0, 2.1], [2.2, 2.3], ("call/warm/512",)))
        probe = {"run_type": "iteration", "probe_ns": 1.9}
        document["benchmarks"] += [
            dict(probe, name="pair/call/warm/512/real_time", probe_ns=ns) for ns in (1.25, 1.9)
        ]
        # Its aggregate, another benchmark's counter and a probe that is no number are not read.
        document["benchmarks"] += [
            dict(probe, name="pair/call/warm/512/real_time_mean", run_type="aggregate"),
            dict(probe, name="pair/in_line/warm/512/real_time"),
            dict(probe, name="pair/call/warm/8192/real_time", probe_ns="slow"),
        ]
        self.assertEqual(calibration.probe_times(document), [1.25, 1.9])
        self.assertAlmostEqual(
            calibration.log_ratios(document, "x.json")[512], math.log(2.25 / 2.05)
        )
        found = calibration.Calibration(6, 0.02, {512: 0.02}, (1.25, 1.9), 1.0, 0.1)
        args = runner.arguments(["-o", "x", "--processes", "3", "--program-runs", "10", "x"])
        user = processes.Layout("as built", "/x/0", "as built")
        names = [
            f"{form}/call/{state}/512/real_time" for form in FORMS for state in ("warm", "cold")
        ]
        noise, outlook = calibration.lines(found, args, [user], [{}], names)
        self.assertTrue(noise.endswith("; the state probe took 1.25 to 1.9 ns"), noise)
        # Without the design the answer is the user's build's own, from its 6 processes, at
        # 97.5% for the two passes; each process takes a second, the program a tenth.
        half = math.expm1(t.ppf(1 - 0.025 / 2, 5) * 0.02 / math.sqrt(6))
        self.assertTrue(
            outlook.startswith(
                f"at this noise the answer's 97.5% interval will be about ±{half:.1%}, in about "
                f"{duration(6 + 1 + calibration.AFTER_MEASURING_SECONDS)} with 3 processes"
            ),
            outlook,
        )

    def test_the_program_runs_say_how_far_they_are_every_fifty(self) -> None:
        said: list[str] = []
        printed = children.Finished(OUTPUT, "")
        with (
            unittest.mock.patch("layouts.program.children.run", return_value=printed),
            unittest.mock.patch(
                "layouts.progress.console.say", side_effect=lambda line, what: said.append(line)
            ),
        ):
            found = program.runs("/x/program", 120, random.Random(1), Progress(quiet=False))
        self.assertEqual(len(found), 120)
        self.assertEqual(
            [line.split(":")[0] for line in said],
            ["running the program 120 times"]
            + [f"the program, run {n} of 120" for n in (1, 50, 100, 120)],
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

    def test_only_the_first_layout_is_the_user_build(self) -> None:
        user, design = ("as built", "as built", None), ("design 1", "design", "aliased")
        # (case, the layouts' roles, what the error says: None, no error)
        cases: list[tuple[str, list[Any], str | None]] = [
            ("the user's build first", [user, design], None),
            ("the user's build second", [design, user], "layout 0: role 'design'"),
            ("the user's build twice", [user, user], "layout 1: role 'as built'"),
            ("no layout at all", [], "no layouts"),
        ]
        for case, roles, error in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "layouts.json")
                layouts = [
                    {"layout": name, "role": role, "data": data, "executable": f"/x/{index}"}
                    for index, (name, role, data) in enumerate(roles)
                ]
                with open(path, "w", encoding="utf-8") as file:
                    json.dump({"program": "/x/program", "layouts": layouts}, file)
                if error is None:
                    listed = runner.read_layouts(path)
                    self.assertEqual(
                        [layout.user_build for layout in listed.layouts], [True, False]
                    )
                else:
                    with self.assertRaisesRegex(runner.BadList, error):
                        runner.read_layouts(path)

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
            found = placement.instructions("/x/companion")
        self.assertEqual(
            found["add_arrays"],
            ["movss (%rdi),%xmm0", "jne <instruction 0>", "ret"],
        )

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
                    "/x/companion", ["warm/512", "warm/8192"], directory, Progress(quiet=True)
                )
        for name in ("warm/512", "warm/8192"):
            self.assertEqual({form: vars(c) for form, c in counted[name].items()}, COUNTED)


if __name__ == "__main__":
    unittest.main()
