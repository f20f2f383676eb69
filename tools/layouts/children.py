"""The runner's child processes: the companion, the program, valgrind, the report and its
forecast. Each runs in a process group of its own, without the allocator's tunables
(environment.py), which the runner ends on its way out whatever ends it (SIGTERM, so that
valgrind and the report can remove what they made, then SIGKILL), and dies with the runner where
the runner itself is killed. The runner in its turn ends with the process that started it."""

import ctypes
import os
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from types import TracebackType
from typing import Callable, Dict, List, Optional, Sequence, Tuple, Type

from .environment import cleared

# Google Benchmark's notices about the machine and itself, which never say why a run failed.
_LIBRARY_NOTICE = "***WARNING***"
_PR_SET_PDEATHSIG = 1
# How long a child has to end on SIGTERM before SIGKILL ends it.
GRACE_SECONDS = 5.0


class ChildError(Exception):
    """A child that could not start or did not finish well; the message is one line."""


@dataclass(frozen=True)
class Finished:
    stdout: str
    stderr: str


def _prctl() -> Optional[Callable[..., int]]:
    try:
        found: Callable[..., int] = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None
    return found


def end_with_parent() -> None:
    """The runner ended by SIGTERM, as by an interrupt, when the process that started it dies:
    a wrapper such as `cmake -E env` that its build killed must not leave it running on its
    own, holding the report folder."""
    parent = os.getppid()
    prctl = _prctl()
    if prctl is None:
        return
    prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        os.kill(os.getpid(), signal.SIGTERM)


def _dying_with(parent: int) -> Optional[Callable[[], None]]:
    """What the child does before it runs its program: asks Linux to kill it when its parent
    dies, and ends at once where its parent died before it could ask."""
    found = _prctl()
    if found is None:
        return None
    prctl: Callable[..., int] = found

    def prepare() -> None:
        prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:
            os._exit(1)

    return prepare


class Child:
    """One child process, started at once; ended on leaving the with block if still running."""

    def __init__(
        self,
        command: List[str],
        env: Optional[Dict[str, str]] = None,
        keep_output: bool = True,
    ) -> None:
        self.name = command[0]
        try:
            self.process = subprocess.Popen(
                command,
                stdin=subprocess.DEVNULL,
                # Where the output is not kept it goes where the runner's own goes; what the
                # child says on standard error is kept, to say why it failed.
                stdout=subprocess.PIPE if keep_output else None,
                stderr=subprocess.PIPE,
                text=True,
                errors="replace",
                env=cleared(os.environ if env is None else env),
                start_new_session=True,
                preexec_fn=_dying_with(os.getpid()),
            )
        except (OSError, subprocess.SubprocessError) as error:
            reason = getattr(error, "strerror", None) or error
            raise ChildError(f"{self.name}: cannot start it: {reason}") from None

    def __enter__(self) -> "Child":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.end()

    def end(self) -> None:
        if self.process.returncode is None:
            self._signal(signal.SIGTERM)
            deadline = time.monotonic() + GRACE_SECONDS
            while not self._exited() and time.monotonic() < deadline:
                time.sleep(0.01)
            # Whatever of its group is left, itself included where SIGTERM did not end it;
            # before it is reaped, while the group's number cannot be another's.
            self._signal(signal.SIGKILL)
            # Reaps it and closes its pipes.
            self.process.communicate()

    def _exited(self) -> bool:
        """Whether it has ended, leaving it to be reaped."""
        flags = os.WEXITED | os.WNOHANG | os.WNOWAIT
        return os.waitid(os.P_PID, self.process.pid, flags) is not None

    def _signal(self, signum: int) -> None:
        try:
            os.killpg(self.process.pid, signum)
        except ProcessLookupError:
            pass

    def finish(self, timeout: float) -> Finished:
        """Its output once it has ended; raises ChildError on a failure or a timeout."""
        try:
            stdout, stderr = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.end()
            raise ChildError(
                f"{self.name} had not finished after {timeout:.0f} s, so it was stopped"
            ) from None
        if self.process.returncode != 0:
            raise ChildError(failure(self.name, self.process.returncode, stderr or ""))
        return Finished(stdout or "", stderr or "")


def tool(module: str, arguments: Sequence[str]) -> Tuple[List[str], Dict[str, str]]:
    """The command and the environment that run python3 -m MODULE by the runner's own
    interpreter from the runner's own tools folder, whatever PYTHONPATH says."""
    tools = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.pathsep.join(p for p in (tools, os.environ.get("PYTHONPATH")) if p)
    return [sys.executable, "-m", module, *arguments], dict(os.environ, PYTHONPATH=path)


def run(
    command: List[str],
    timeout: float,
    env: Optional[Dict[str, str]] = None,
    keep_output: bool = True,
) -> Finished:
    with Child(command, env, keep_output) as child:
        return child.finish(timeout)


def failure(name: str, status: int, stderr: str) -> str:
    """Why a child failed: the signal that killed it, or its status and its last line on
    standard error that is not one of the library's notices."""
    if status < 0:
        try:
            return f"{name} was killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"{name} was killed by signal {-status}"
    lines = [line.strip() for line in stderr.splitlines()]
    causes = [line for line in lines if line and not line.startswith(_LIBRARY_NOTICE)]
    return f"{name} exited with {status}: {causes[-1] if causes else 'no message'}"
