"""python3 -m ich6 [--body-only | --html] FILE: print a document as text or HTML."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Optional, Sequence

import ich6

# The exit statuses of the ich6 command for the same failures.
_EXIT = {
    ich6.Status.NOT_DOCUMENT: 2,
    ich6.Status.IO_ERROR: 2,
    ich6.Status.REJECTED: 5,
    ich6.Status.OLD_VERSION: 6,
    ich6.Status.DAMAGED: 7,
    ich6.Status.CHANGED: 10,
}


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = argparse.ArgumentParser(
        prog="python3 -m ich6",
        description="Prints an Ichitaro 5/6 document as UTF-8 text (what 'ich6 text' prints), or as HTML.",
        epilog="exit status: 0 success, 1 internal error, 2 missing or unreadable file or not an Ichitaro "
        "5/6 document, 3 output error, 4 usage error, 5 rejected by the filter, 6 a version 4 document, 7 truncated or malformed, 10 the file changed or could not be read while it was converted",
    )
    p.add_argument("file", metavar="FILE")
    group = p.add_mutually_exclusive_group()
    group.add_argument("--body-only", action="store_true", help="the main text alone, without markers")
    group.add_argument("--html", action="store_true", help="one self-contained HTML page instead of text")
    try:
        args = p.parse_args(argv)
    except SystemExit as e:
        return 0 if e.code == 0 else 4
    try:
        out = ich6.to_html(args.file) if args.html else ich6.to_text(args.file, body_only=args.body_only)
    except ich6.Error as e:
        print(f"python3 -m ich6: {e}", file=sys.stderr)
        return _EXIT.get(e.status, 1)
    # The bytes the command writes, whatever the locale's encoding.
    try:
        sys.stdout.buffer.write(out.encode("utf-8"))
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader has gone (| head); what it did not take is not an error.
        # Standard output goes to /dev/null so that the flush at exit is quiet.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except OSError as e:
        print(f"python3 -m ich6: cannot write to standard output: {e.strerror or e}", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
