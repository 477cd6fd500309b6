"""The exceptions ich6 raises, and the statuses they carry."""

from __future__ import annotations

import enum

from ich6 import _ich6

# The statuses of the conversion library, by the names it gives them.
Status = enum.IntEnum("Status", _ich6.STATUSES, module="ich6", qualname="Status")
Status.__doc__ = """Why an open or a conversion failed (OK: it did not)."""


class Error(Exception):
    """A document could not be converted.

    Attributes:
        message: why, as the ich6 command says it after the file's name
            ("truncated or malformed: the file ends inside its stream
            directory ...").
        path: the document's path or name; None for a source of bytes.
        status: the conversion library's status for the failure.

    str(error) is "PATH: MESSAGE", or MESSAGE alone when there is no path.
    """

    def __init__(self, message: str, path: str | None = None, status: Status = Status.INTERNAL) -> None:
        super().__init__(message, path, status)
        self.message = message
        self.path = path
        self.status = Status(status)

    def __str__(self) -> str:
        return f"{self.path}: {self.message}" if self.path else self.message


class NotIchitaroError(Error):
    """The source is not an Ichitaro 5/6 document (no signature, empty, a folder)."""


class UnsupportedVersionError(Error):
    """The source is an Ichitaro version 4 document, which ich6 does not read."""


class DamagedDocumentError(Error):
    """The document is truncated or malformed: its container does not fit the file."""


_CLASSES = {
    Status.NOT_DOCUMENT: NotIchitaroError,
    Status.OLD_VERSION: UnsupportedVersionError,
    Status.DAMAGED: DamagedDocumentError,
}


def _from_status(status: int, message: str, path: str | None) -> Error:
    s = Status(int(status))
    return _CLASSES.get(s, Error)(message, path, s)
