"""Ichitaro 5/6 documents as text, HTML, a description or a stream of events.

    >>> import ich6
    >>> text = ich6.to_text("examples/sample.jbw")
    >>> html = ich6.to_html(open("examples/sample.jbw", "rb"), title="Sample")

Every function takes a source: a path (str or os.PathLike), the
document's bytes (bytes, bytearray, memoryview), or a binary file object with
read and seek. A document that cannot be converted raises ich6.Error, or one
of its subclasses NotIchitaroError, UnsupportedVersionError and
DamagedDocumentError.

Conversions run without the global interpreter lock, so threads convert
documents in parallel. (A file object source is read with the lock taken
back for each read.)

`python3 -m ich6 FILE` prints a document's text; `python3 -m ich6.batch`
converts a whole folder tree on a Dask cluster.
"""

from __future__ import annotations

import json
import os
import warnings
from typing import Any, BinaryIO, Iterator, Optional, Union

from ich6 import _ich6
from ich6._errors import DamagedDocumentError, Error, NotIchitaroError, Status, UnsupportedVersionError
from ich6._events import (
    Align,
    BeginPart,
    CharFormat,
    DivisionBegin,
    DivisionEnd,
    EmbeddedObject,
    EndDocument,
    EndPart,
    Event,
    Font,
    HeaderFooter,
    Inconsistency,
    LineBreak,
    ObjectAnchor,
    PageNumber,
    PageProperty,
    ParaFormat,
    ParagraphBreak,
    PartKind,
    StyleDefinition,
    Tab,
    TabStops,
    Text,
)

__all__ = [
    "to_text", "to_html", "info", "events",
    "Source", "Error", "NotIchitaroError", "UnsupportedVersionError", "DamagedDocumentError", "Status",
    "UnconvertibleCharactersWarning", "InconsistentDocumentWarning",
    "Event", "BeginPart", "EndPart", "Text", "Tab", "PageNumber", "LineBreak", "ParagraphBreak", "ObjectAnchor",
    "DivisionBegin", "DivisionEnd", "Font", "TabStops", "PageProperty", "StyleDefinition", "EmbeddedObject",
    "Inconsistency", "EndDocument", "PartKind", "Align", "CharFormat", "ParaFormat", "HeaderFooter",
]

__version__: str = _ich6.library_version()

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, BinaryIO]


class UnconvertibleCharactersWarning(UserWarning):
    """Characters without a Unicode equivalent were written as U+FFFD."""


class InconsistentDocumentWarning(UserWarning):
    """The filter found the document inconsistent; the output may be incomplete."""


def _open(source: Source) -> Any:
    if isinstance(source, (str, os.PathLike)):
        path = os.fsencode(source)
        return _ich6.Document.open_file(path, path)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _ich6.Document.open_memory(source, None)
    if callable(getattr(source, "read", None)) and callable(getattr(source, "seek", None)):
        name = getattr(source, "name", None)
        name = os.fsencode(name) if isinstance(name, (str, bytes)) else None
        return _ich6.Document.open_reader(source, name)
    raise TypeError(
        "source must be a path, bytes, bytearray, memoryview or a binary file object with read and seek, "
        f"not {type(source).__name__}"
    )


def _warn(doc: Any, source: Source) -> None:
    if doc.unconvertible:
        warnings.warn(
            UnconvertibleCharactersWarning(
                f"{_describe(source)}: {doc.unconvertible} characters without a Unicode equivalent, "
                "written as U+FFFD"
            ),
            stacklevel=3,
        )
    if doc.inconsistencies:
        warnings.warn(
            InconsistentDocumentWarning(
                f"{_describe(source)}: the filter found the document inconsistent "
                f"{doc.inconsistencies} times; the output may be incomplete"
            ),
            stacklevel=3,
        )


def _describe(source: Source) -> str:
    if isinstance(source, (str, os.PathLike)):
        return os.fsdecode(source)
    name = getattr(source, "name", None)
    return os.fsdecode(name) if isinstance(name, (str, bytes)) else "document"


def to_text(source: Source, *, body_only: bool = False) -> str:
    """The document as text, exactly what `ich6 text` writes.

    The page line, headers and footers come first under [header] or
    [footer], then the secondary text under [secondary text], then [body]
    and the main text, then each embedded sub-document under
    [embedded document N]. Every paragraph ends with a newline.

    body_only: the main text alone, without markers (`ich6 text --body-only`).

    Characters without a Unicode equivalent become U+FFFD and are counted in
    one UnconvertibleCharactersWarning.
    """
    doc = _open(source)
    text = doc.convert(_ich6.FORMAT_TEXT, body_only, None)
    _warn(doc, source)
    return text


def to_html(source: Source, *, title: Optional[str] = None) -> str:
    """The document as one self-contained HTML5 page, what `ich6 html` writes.

    title: the page title; None gives the file name of a path source (or of
    a file object's name), as the command does, and an empty title for bytes.
    """
    doc = _open(source)
    html = doc.convert(_ich6.FORMAT_HTML, False, title)
    _warn(doc, source)
    return html


def info(source: Source) -> dict[str, Any]:
    """What the document is: the object `ich6 info --json` prints, as a dict.

    Keys: file, size, format (version, layout, template), blockSize, streams,
    embeddedObjects, subDocuments, styles, fonts, page, tabStops, headers,
    footers, secondaryTextCharacters, paragraphs, characters,
    unconvertibleCharacters, inconsistencies.
    """
    doc = _open(source)
    result: dict[str, Any] = json.loads(doc.convert(_ich6.FORMAT_INFO_JSON, False, None))
    return result


def events(source: Source) -> Iterator[Event]:
    """The content the filter reports, for building an output of your own.

    Yields BeginPart and EndPart around each part (PartKind), Text runs with
    their CharFormat, Tab, LineBreak, PageNumber, ParagraphBreak with the
    ending paragraph's ParaFormat, and ObjectAnchor, DivisionBegin/End,
    Font, TabStops, PageProperty, StyleDefinition, EmbeddedObject,
    Inconsistency and EndDocument. The document is converted when this is
    called (errors are raised here); the iterator then walks its events.
    """
    doc = _open(source)
    gathered = doc.events()
    _warn(doc, source)
    return iter(gathered)
