"""What the report and the layout runner share at the console: a usage error in one line,
--version and --quiet, lines that go out as the terminal can take them, a time as they say it,
a standard output that cannot be written ending the run in one line, and an interrupt ending it
in one line."""

import argparse
import contextlib
import io
import os
import signal
import sys
from collections.abc import Callable, Iterator, Sequence
from types import FrameType
from typing import NoReturn

# A closed terminal's SIGHUP ends a run as SIGTERM does.
INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class OutputFailed(Exception):
    """Standard output cannot be written; the message is one line."""


class Interrupted(BaseException):
    """A signal that ends the run. A BaseException, so that no handler of failures takes it for
    one of them."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum

    @property
    def status(self) -> int:
        # What a shell reports for a command its signal ended.
        return 128 + self.signum


class Parser(argparse.ArgumentParser):
    """A usage error is one line, as every other error of these tools."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: {message} (see {self.prog} --help)\n")


def parser(prog: str, version: str, description: str, quiet: str) -> Parser:
    """The tool's parser with --version and --quiet; quiet says what --quiet still prints."""
    made = Parser(prog=prog, description=description)
    made.add_argument("--version", action="version", version=f"{prog} {version}")
    made.add_argument("-q", "--quiet", action="store_true", help=f"print only errors and {quiet}")
    return made


def say(line: str, what: str = "its output") -> None:
    """One line on standard output, at once. Raises OutputFailed when it cannot be written."""
    stream = sys.stdout
    if stream is None:
        raise OutputFailed(f"cannot write {what} to standard output: it is closed")
    try:
        stream.write(line + "\n")
        stream.flush()
    except (OSError, ValueError) as error:
        # What is still buffered goes nowhere, so that the interpreter's last flush cannot
        # fail again on the way out.
        _discard_standard_output()
        reason = getattr(error, "strerror", None) or "it is closed"
        raise OutputFailed(f"cannot write {what} to standard output: {reason}") from None


def _discard_standard_output() -> None:
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (OSError, ValueError):
        sys.stdout = None  # type: ignore[assignment]


def duration(seconds: float) -> str:
    """A time as a line says it: in seconds, then in minutes and seconds."""
    whole = max(0, round(seconds))
    return f"{whole} s" if whole < 60 else f"{whole // 60} min {whole % 60:02d} s"


def complain(prog: str, message: str) -> None:
    """One line on standard error; where even that cannot be written, the status says it."""
    if sys.stderr is None:
        return
    try:
        sys.stderr.write(f"{prog}: {message}\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


@contextlib.contextmanager
def uninterrupted() -> Iterator[None]:
    """SIGINT, SIGTERM and SIGHUP held back until the block is done, so that none can split
    it."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, INTERRUPTS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def drop_held_interrupts() -> None:
    """Within uninterrupted(): the interrupts it holds back, gone, for once the run's work is
    shown an interrupt has nothing left to stop."""
    while signal.sigtimedwait(INTERRUPTS, 0) is not None:
        pass


def ignore_interrupts() -> None:
    """From here on the run's work is shown, and an interrupt has nothing left to stop: held
    back or later, it is ignored. By a handler that does nothing rather than SIG_IGN, which
    any process started later would inherit."""
    for each in INTERRUPTS:
        signal.signal(each, _ignore)


def _ignore(signum: int, frame: FrameType | None) -> None:
    pass


def _interrupt(signum: int, frame: FrameType | None) -> None:
    # The way out removes what the run made; a second signal must not cut that short.
    for each in INTERRUPTS:
        signal.signal(each, signal.SIG_IGN)
    raise Interrupted(signum)


def entry(prog: str, main: Callable[[Sequence[str] | None], int]) -> int:
    """main as a command: text that the terminal cannot show goes out replaced rather than
    ending the run, and SIGINT, SIGTERM or SIGHUP ends it in one line with the status a shell
    expects (130, 143, 129), once main's own clean-up has run; so does a standard output that
    cannot be written, with status 1."""
    if isinstance(sys.stdout, io.TextIOWrapper):
        sys.stdout.reconfigure(errors="replace")
    for each in INTERRUPTS:
        signal.signal(each, _interrupt)
    try:
        return main(None)
    except OutputFailed as failed:
        complain(prog, str(failed))
        return 1
    except Interrupted as stop:
        complain(prog, f"interrupted by {stop}")
        return stop.status
