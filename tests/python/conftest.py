"""What the Python tests share: the ich6 command of the build under test, and
documents made from recipes by its writer.

ctest runs these with the build tree's package first on PYTHONPATH and
ICH6_TOOL naming the command (see tests/CMakeLists.txt).
"""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

import pytest

TOOL = os.environ.get("ICH6_TOOL", "")
SOURCE_DIR = pathlib.Path(os.environ.get("ICH6_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SAMPLE = SOURCE_DIR / "examples" / "sample.jbw"
SAMPLES_DIR = pathlib.Path(os.environ.get("ICH6_SAMPLES_DIR", SOURCE_DIR.parent / "shared" / "samples"))


def pytest_configure(config: pytest.Config) -> None:
    if not TOOL or not os.access(TOOL, os.X_OK):
        raise pytest.UsageError("ICH6_TOOL must name the ich6 command of the build under test")
    import ich6

    # The package under test is the build tree's, not one installed elsewhere.
    expected = os.environ.get("ICH6_PYTHON_DIR")
    # (The build tree's python/ich6 links to where the package is built.)
    if expected and pathlib.Path(ich6.__file__).resolve().parent != (pathlib.Path(expected) / "ich6").resolve():
        raise pytest.UsageError(f"imported {ich6.__file__}, not the package in {expected}")


def run_tool(*args: str | os.PathLike[str], stdin: bytes | None = None) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([TOOL, *map(str, args)], input=stdin, capture_output=True, timeout=120)


def make_document(recipe: str, path: pathlib.Path) -> pathlib.Path:
    """Writes the document the recipe describes (docs/recipe-format.md)."""
    path.parent.mkdir(parents=True, exist_ok=True)
    r = run_tool("make", "-", "-o", path, stdin=recipe.encode("utf-8"))
    assert r.returncode == 0, r.stderr.decode()
    return path


def make_random_document(seed: int, size: str, path: pathlib.Path, *extra: str) -> pathlib.Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    r = run_tool("make", "--random", str(seed), "--size", size, *extra, "-o", path)
    assert r.returncode == 0, r.stderr.decode()
    return path


def command_message(command: str, path: pathlib.Path) -> tuple[int, str]:
    """The exit status of `ich6 COMMAND PATH` and the reason it prints after
    "ich6 COMMAND: PATH: "."""
    r = run_tool(command, path)
    prefix = f"ich6 {command}: {path}: "
    lines = r.stderr.decode().splitlines()
    assert lines and lines[0].startswith(prefix), r.stderr.decode()
    return r.returncode, lines[0][len(prefix):]


@pytest.fixture
def python() -> str:
    return sys.executable
