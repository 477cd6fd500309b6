"""What ich6.events yields: the document as the text and HTML outputs see it.

Parts nest, and every BeginPart has its EndPart. Within a part every
paragraph ends with a ParagraphBreak, the last one too, carrying the
paragraph's format. Text comes with the character formatting in force, cut
into runs where that formatting changes.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Optional, Tuple, Union


class PartKind(enum.IntEnum):
    BODY = 0  #: the main text
    SECONDARY_TEXT = 1  #: the short text kept beside the styles
    SUB_DOCUMENT = 2  #: an embedded sub-document; id is its object index
    HEADER_FOOTER = 3  #: a header, a footer or the page line; id counts them
    FRAME = 4  #: a frame inside a text; id is its object number


class Align(enum.IntEnum):
    UNSET = 0
    LEFT = 1
    RIGHT = 2
    CENTRE = 3


@dataclass(frozen=True)
class CharFormat:
    bold: bool
    italic: bool
    underline: bool
    strike: bool
    emphasis: bool  #: emphasis marks on the characters
    colour: Optional[int]  #: 0xRRGGBB, None for none
    font_key: int  #: the font selected last (see Font), 0 for none
    size_twips: int  #: 0: the style's default


@dataclass(frozen=True)
class ParaFormat:
    align: Align
    style_key: int
    line_height_twips: int  #: exact line pitch, 0 for none
    line_gap_percent: int  #: gap between lines in % of the line, 0 for none
    indent_left: Optional[int]  #: in characters; the three are None when not given
    indent_right: Optional[int]
    indent_first: Optional[int]


@dataclass(frozen=True)
class HeaderFooter:
    type: int  #: 8 to 22
    number: int
    distance: int
    header: bool  #: True: a header or the page line; False: a footer


@dataclass(frozen=True)
class BeginPart:
    kind: PartKind
    id: int
    header_footer: Optional[HeaderFooter]  #: for PartKind.HEADER_FOOTER


@dataclass(frozen=True)
class EndPart:
    kind: PartKind
    id: int


@dataclass(frozen=True)
class Text:
    text: str
    format: CharFormat


@dataclass(frozen=True)
class Tab:
    pass


@dataclass(frozen=True)
class PageNumber:
    """Where a page line shows the page number."""


@dataclass(frozen=True)
class LineBreak:
    pass


@dataclass(frozen=True)
class ParagraphBreak:
    format: ParaFormat  #: the format of the paragraph this break ends


@dataclass(frozen=True)
class ObjectAnchor:
    number: int


@dataclass(frozen=True)
class DivisionBegin:
    """The text from here on is set in parts (columns)."""

    parts: int
    gap_twips: int


@dataclass(frozen=True)
class DivisionEnd:
    pass


@dataclass(frozen=True)
class Font:
    key: int
    name: str


@dataclass(frozen=True)
class TabStops:
    positions: Tuple[int, ...]


@dataclass(frozen=True)
class PageProperty:
    """Page layout of the main document, in twips: class 34 gives height and
    width, 20 the top and bottom margins, 37 the left and right ones."""

    cls: int
    a: int
    b: int


@dataclass(frozen=True)
class StyleDefinition:
    key: int
    para: ParaFormat
    chars: CharFormat


@dataclass(frozen=True)
class EmbeddedObject:
    index: int


@dataclass(frozen=True)
class Inconsistency:
    """The filter found the file inconsistent; what follows may be incomplete."""


@dataclass(frozen=True)
class EndDocument:
    pass


Event = Union[
    BeginPart, EndPart, Text, Tab, PageNumber, LineBreak, ParagraphBreak, ObjectAnchor, DivisionBegin,
    DivisionEnd, Font, TabStops, PageProperty, StyleDefinition, EmbeddedObject, Inconsistency, EndDocument,
]
