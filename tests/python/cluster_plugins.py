"""Worker plugins the batch tests install on their clusters. They live in a
module of their own so that worker processes import them by name."""

from __future__ import annotations

import os
import signal
from typing import Any

from distributed import WorkerPlugin


class KillOnce(WorkerPlugin):
    """Kills the worker's process, as the system would, when it starts its
    after-th task, on the first worker to get there: the marker file makes
    it happen once in the whole cluster, restarted workers included."""

    name = "ich6-test-kill-once"

    def __init__(self, marker: str, after: int) -> None:
        self.marker = marker
        self.after = after
        self.started = 0

    def setup(self, worker: Any) -> None:
        self.started = 0

    def transition(self, key: str, start: str, finish: str, **kwargs: Any) -> None:
        if finish != "executing":
            return
        self.started += 1
        if self.started < self.after:
            return
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return
        os.kill(os.getpid(), signal.SIGKILL)
