"""How far a run has come: a line for each step of the work, with the time its stage has left,
estimated from the steps of that stage done so far."""

import time

from tool_io import console
from tool_io.console import duration


class Progress:
    """Lines on standard output, none with --quiet; a line that cannot be written ends the run
    (console.OutputFailed)."""

    def __init__(self, quiet: bool) -> None:
        self.quiet = quiet
        self.began = time.monotonic()

    def say(self, line: str) -> None:
        if not self.quiet:
            console.say(line, "its progress")

    def start(self, line: str) -> None:
        """A stage begins: its own line, and its clock."""
        self.began = time.monotonic()
        self.say(line)

    def done(self, what: str, done: int, total: int) -> None:
        """done of the stage's total steps are done."""
        spent = time.monotonic() - self.began
        left = spent / done * (total - done)
        self.say(f"{what}: about {duration(left)} left" if done < total else f"{what}: done")
