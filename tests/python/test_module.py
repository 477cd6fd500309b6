"""The ich6 module against the ich6 command: the same bytes for the same
document, whatever the source; the command's failures as exceptions; many
threads at once."""

from __future__ import annotations

import ast
import io
import json
import pathlib
import subprocess
import threading
import time
import warnings

import pytest

import ich6
from ich6 import _ich6
from conftest import SAMPLE, SAMPLES_DIR, command_message, make_document, make_random_document, run_tool

# Documents that between them hold every part and kind of content the
# outputs know: headers, footers and a page line, a secondary text, an
# embedded document, styles, frames, tabs, line breaks, ruled lines and
# extended characters, and both layouts.
RECIPES = {
    "every-directive": """
version 2
block-size 1024
index every 12
index gap 1
directory continued 2
text 一太郎\\tsheet1
break A
attr 0x00050010
sjis 82 a0
char 0x41
ruled 0x85
extended 0xF9 0x4F
font-override 5
char-attr 0x11 0
control 0x0d
paragraph style 1; align 2; spacing 3
block width=3 {
  text 枠
}
block long no-content width=2 kind=0xE object=7
attr 0
tab
page-layout 297 210 20 20 25 25
tab-stops 10 20 30
page-line flags=0x05 text=-\\s?\\s-
header-settings distance=400 flags=0x0B,0x0B,0x0B,0x0B
header-text 0 Head
style colour=2 align=4
secondary {
  text 副文
}
embed {
  version 3
  text inner
}
""",
    "breaks-and-unconvertible": """
version 3
text 一行目
break C
text 二行目\\tタブ
break A
sjis 85 40
text  対応のない文字
break A
""",
    "empty": "version 3\n",
}


@pytest.fixture(scope="module")
def documents(tmp_path_factory: pytest.TempPathFactory) -> list[pathlib.Path]:
    folder = tmp_path_factory.mktemp("documents")
    docs = [SAMPLE]
    docs += [make_document(recipe, folder / f"{name}.jbw") for name, recipe in RECIPES.items()]
    docs += [make_random_document(seed, "12k", folder / f"random-{seed}.jtd") for seed in (3, 14, 15, 92)]
    if SAMPLES_DIR.is_dir():
        docs += sorted(p for p in SAMPLES_DIR.iterdir() if not p.name.startswith("ver4") and p.suffix.startswith(".j"))
    return docs


def command_output(*args: object) -> bytes:
    r = run_tool(*args)
    assert r.returncode == 0, r.stderr.decode()
    return r.stdout


def test_text_html_and_info_are_the_commands_byte_for_byte(documents: list[pathlib.Path]) -> None:
    for doc in documents:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ich6.UnconvertibleCharactersWarning)
            assert ich6.to_text(doc).encode() == command_output("text", doc), doc
            assert ich6.to_text(str(doc), body_only=True).encode() == command_output("text", "--body-only", doc), doc
            assert ich6.to_html(doc).encode() == command_output("html", doc), doc
            assert ich6.info(doc) == json.loads(command_output("info", "--json", doc)), doc


def test_every_source_kind_gives_what_the_path_gives(documents: list[pathlib.Path]) -> None:
    for doc in documents:
        data = doc.read_bytes()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ich6.UnconvertibleCharactersWarning)
            text = ich6.to_text(doc)
            sources = {
                "bytes": data,
                "bytearray": bytearray(data),
                "memoryview": memoryview(data),
                "a slice of a memoryview": memoryview(b"xx" + data + b"yy")[2:-2],
                "an open file": open(doc, "rb"),
                "an unbuffered file": open(doc, "rb", buffering=0),
                "BytesIO": io.BytesIO(data),
            }
            for kind, source in sources.items():
                assert ich6.to_text(source) == text, (doc, kind)
                if hasattr(source, "close"):
                    source.close()
            # A named file object stands for its path: the title and the
            # described file are its name.
            with open(doc, "rb") as f:
                assert ich6.to_html(f) == ich6.to_html(doc), doc
            assert ich6.to_html(data, title=doc.name) == ich6.to_html(doc), doc
            assert ich6.info(io.BytesIO(data)) == dict(ich6.info(doc), file=""), doc


def test_a_file_object_that_reads_in_small_pieces() -> None:
    class Trickle(io.RawIOBase):
        """Returns at most 7 bytes per read, as a pipe-backed raw file may."""

        def __init__(self, data: bytes) -> None:
            self.inner = io.BytesIO(data)

        def readable(self) -> bool:
            return True

        def seekable(self) -> bool:
            return True

        def readinto(self, b: bytearray) -> int:  # type: ignore[override]
            chunk = self.inner.read(min(7, len(b)))
            b[: len(chunk)] = chunk
            return len(chunk)

        def seek(self, offset: int, whence: int = 0) -> int:
            return self.inner.seek(offset, whence)

    assert ich6.to_text(Trickle(SAMPLE.read_bytes())) == ich6.to_text(SAMPLE)


def test_an_exception_in_the_file_objects_read_is_raised_as_it_is() -> None:
    class Failing(io.BytesIO):
        def read(self, n: int = -1) -> bytes:
            if self.tell() > 600:
                raise PermissionError("the share went away")
            return super().read(n)

    with pytest.raises(PermissionError, match="the share went away"):
        ich6.to_text(Failing(SAMPLE.read_bytes()))


def test_sources_of_the_wrong_kind_are_refused() -> None:
    # A text-mode file has read and seek, but gives str.
    for wrong in (42, None, ["examples/sample.jbw"], io.StringIO("DOC")):
        with pytest.raises(TypeError):
            ich6.to_text(wrong)  # type: ignore[arg-type]


FAILURES = [
    # (name, recipe or raw bytes, exception, exit status of the command)
    ("not-a-document.jbw", b"plain text, no document\n", ich6.NotIchitaroError, 2),
    ("empty.jbw", b"", ich6.NotIchitaroError, 2),
    ("version-4.jsw", "version 3\nheader version=1\ntext 古い文書\n", ich6.UnsupportedVersionError, 6),
    ("truncated.jbw", "version 3\ntext 途中で切れた文書\ntruncate 1500\n", ich6.DamagedDocumentError, 7),
    ("stream-past-the-end.jbw", "version 3\ntext x\ntext-length 99999\n", ich6.DamagedDocumentError, 7),
]


@pytest.mark.parametrize("name,content,error,status", FAILURES, ids=[f[0] for f in FAILURES])
def test_each_failure_raises_its_exception_with_the_commands_message(
    tmp_path: pathlib.Path, name: str, content: bytes | str, error: type[ich6.Error], status: int
) -> None:
    path = tmp_path / name
    if isinstance(content, bytes):
        path.write_bytes(content)
    else:
        make_document(content, path)
    command_status, message = command_message("text", path)
    assert command_status == status
    for call in (ich6.to_text, ich6.to_html, ich6.info, ich6.events):
        with pytest.raises(error) as raised:
            call(path)
        e = raised.value
        assert isinstance(e, ich6.Error)
        assert (e.path, e.message, str(e)) == (str(path), message, f"{path}: {message}")
    # The same failure from the bytes: no path to name.
    with pytest.raises(error) as raised:
        ich6.to_text(path.read_bytes())
    assert raised.value.path is None
    assert raised.value.message == message
    assert str(raised.value) == message


def test_a_missing_file_is_an_io_error_with_the_commands_message(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "missing.jbw"
    _, message = command_message("text", path)
    with pytest.raises(ich6.Error) as raised:
        ich6.to_text(path)
    assert raised.value.status is ich6.Status.IO_ERROR
    assert (raised.value.path, raised.value.message) == (str(path), message)


def test_exceptions_survive_pickling(tmp_path: pathlib.Path) -> None:
    # Results of a distributed run cross process boundaries.
    import pickle

    path = tmp_path / "x.jbw"
    path.write_bytes(b"no document")
    with pytest.raises(ich6.NotIchitaroError) as raised:
        ich6.to_text(path)
    copy = pickle.loads(pickle.dumps(raised.value))
    assert type(copy) is ich6.NotIchitaroError
    assert (copy.path, copy.message, copy.status, str(copy)) == (
        raised.value.path, raised.value.message, raised.value.status, str(raised.value))


def test_unconvertible_characters_warn_as_the_command_does(documents: list[pathlib.Path]) -> None:
    for doc in documents:
        command_warns = b"U+FFFD" in run_tool("text", doc).stderr
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            ich6.to_text(doc)
        warned = [w for w in caught if issubclass(w.category, ich6.UnconvertibleCharactersWarning)]
        assert bool(warned) == command_warns, doc
    assert any(b"U+FFFD" in run_tool("text", d).stderr for d in documents), "no document exercises the warning"


def body_text_from_events(events: list[ich6.Event]) -> str:
    """The main text as `ich6 text --body-only` writes it, from the events."""
    out: list[str] = []
    inside: list[ich6.PartKind] = []
    for e in events:
        if isinstance(e, ich6.BeginPart):
            inside.append(e.kind)
        elif isinstance(e, ich6.EndPart):
            assert inside and inside[-1] == e.kind, "parts do not nest"
            inside.pop()
        elif inside and all(k in (ich6.PartKind.BODY, ich6.PartKind.FRAME) for k in inside):
            if isinstance(e, ich6.Text):
                out.append(e.text)
            elif isinstance(e, ich6.Tab):
                out.append("\t")
            elif isinstance(e, (ich6.LineBreak, ich6.ParagraphBreak)):
                out.append("\n")
            elif isinstance(e, ich6.PageNumber):
                out.append("#")
    assert not inside, "a part was never ended"
    return "".join(out)


def test_events_rebuild_the_body_text(documents: list[pathlib.Path]) -> None:
    for doc in documents:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ich6.UnconvertibleCharactersWarning)
            events = list(ich6.events(doc))
            assert body_text_from_events(events) == ich6.to_text(doc, body_only=True), doc
        assert isinstance(events[-1], ich6.EndDocument), doc


def test_events_carry_formatting_parts_fonts_and_page(tmp_path: pathlib.Path) -> None:
    doc = make_document(
        """
version 3
fonts 1=ＭＳ\\s明朝 2=Arial
page-layout 297 210 20 25 30 35
header-settings distance=400 flags=1,3,3,3
header-text 0 見出し
text 普通
attr 0x00050010
text 太字
attr 0
break A
paragraph align 2
text 中央
break A
""",
        tmp_path / "formatted.jbw",
    )
    events = list(ich6.events(doc))
    runs = [(e.text, e.format.bold) for e in events if isinstance(e, ich6.Text)]
    assert ("普通", False) in runs and ("太字", True) in runs
    assert {e.name for e in events if isinstance(e, ich6.Font)} >= {"ＭＳ 明朝", "Arial"}
    headers = [e for e in events if isinstance(e, ich6.BeginPart) and e.kind is ich6.PartKind.HEADER_FOOTER]
    assert headers and headers[0].header_footer is not None and headers[0].header_footer.header
    page = ich6.info(doc)["page"]
    assert [(e.a, e.b) for e in events if isinstance(e, ich6.PageProperty) and e.cls == 34] == [
        (page["heightTwips"], page["widthTwips"])]
    assert page["widthTwips"] < page["heightTwips"]  # portrait, as the recipe has it
    body = events[next(i for i, e in enumerate(events) if isinstance(e, ich6.BeginPart)
                       and e.kind is ich6.PartKind.BODY):]
    assert [e.format.align for e in body if isinstance(e, ich6.ParagraphBreak)] == [
        ich6.Align.UNSET, ich6.Align.CENTRE]
    # The parts in the order the text output writes them.
    kinds = [e.kind for e in events if isinstance(e, ich6.BeginPart)]
    assert kinds.index(ich6.PartKind.HEADER_FOOTER) < kinds.index(ich6.PartKind.BODY)


def test_eight_threads_give_what_one_gives(documents: list[pathlib.Path]) -> None:
    jobs = [(doc, kind) for doc in documents for kind in ("text", "html", "info", "bytes")] * 4

    def convert(job: tuple[pathlib.Path, str]) -> object:
        doc, kind = job
        if kind == "text":
            return ich6.to_text(doc)
        if kind == "html":
            return ich6.to_html(doc)
        if kind == "info":
            return ich6.info(doc)
        return ich6.to_text(doc.read_bytes())

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ich6.UnconvertibleCharactersWarning)
        alone = [convert(j) for j in jobs]
        together: list[object] = [None] * len(jobs)
        barrier = threading.Barrier(8)

        def worker(first: int) -> None:
            barrier.wait()
            for i in range(first, len(jobs), 8):
                together[i] = convert(jobs[i])

        threads = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert together == alone


def test_the_interpreter_runs_on_while_a_document_converts(tmp_path: pathlib.Path) -> None:
    # With the lock held, the loop below would stand still for the whole
    # conversion; released, it only waits for the interpreter's switch.
    big = make_random_document(7, "4m", tmp_path / "big.jtd", "--plain")
    started = time.perf_counter()
    ich6.to_text(big)
    alone = time.perf_counter() - started
    assert alone > 0.05, "the document converts too fast to tell"

    done = threading.Event()
    t = threading.Thread(target=lambda: (ich6.to_text(big), done.set()))
    last = time.perf_counter()
    longest = 0.0
    t.start()
    while not done.is_set():
        now = time.perf_counter()
        longest = max(longest, now - last)
        last = now
    t.join()
    assert longest < alone / 2, (longest, alone)


def test_python_m_ich6_prints_what_the_command_prints(tmp_path: pathlib.Path, python: str) -> None:
    r = subprocess.run([python, "-m", "ich6", str(SAMPLE)], capture_output=True, timeout=60)
    assert (r.returncode, r.stdout) == (0, command_output("text", SAMPLE))
    r = subprocess.run([python, "-m", "ich6", "--html", str(SAMPLE)], capture_output=True, timeout=60)
    assert (r.returncode, r.stdout) == (0, command_output("html", SAMPLE))
    for name, content, _, status in FAILURES:
        path = tmp_path / name
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            make_document(content, path)
        r = subprocess.run([python, "-m", "ich6", str(path)], capture_output=True, timeout=60)
        assert (r.returncode, r.stdout) == (status, b""), name
        assert r.stderr.decode().strip() == f"python3 -m ich6: {path}: {command_message('text', path)[1]}"


def test_the_stubs_declare_what_the_extension_has() -> None:
    stub = pathlib.Path(_ich6.__file__).with_name("_ich6.pyi")
    tree = ast.parse(stub.read_text())
    declared = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    declared |= {t.id for n in tree.body if isinstance(n, ast.AnnAssign) for t in [n.target] if isinstance(t, ast.Name)}
    present = {name for name in dir(_ich6) if not name.startswith("__")}
    assert {name for name in declared if not name.startswith("_")} == present
    methods = {n.name for c in tree.body if isinstance(c, ast.ClassDef) and c.name == "Document" for n in c.body
               if isinstance(n, ast.FunctionDef)}
    assert methods == {name for name in dir(_ich6.Document) if not name.startswith("_")}


def test_public_functions_have_docstrings() -> None:
    import inspect

    functions = [getattr(ich6, name) for name in ich6.__all__ if inspect.isfunction(getattr(ich6, name))]
    assert len(functions) == 4
    for f in functions:
        assert f.__doc__ and len(f.__doc__) > 100, f.__name__
