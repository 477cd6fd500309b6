"""The browser page in headless Chromium, served by a local static server on
127.0.0.1 and opened from disk: documents given to it as a reader gives them
(the file picker, a drop) must show exactly what `ich6 text` and
`ich6 info --json` print, save exactly what `ich6 html` and `ich6 text`
write, look like the command's HTML in the browser, and cause no request to
any origin but the page's own. Refused documents get their own message.

Usage: page_test.py --tool ICH6 --web BUILD/wasm/web --sample SAMPLE.jbw [--samples DIR]
Exits 77 (skipped) without chromium or without the page's build."""

import argparse
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, BrowserError, have_chromium  # noqa: E402

SKIP = 77
ARGS = None
PAGE_FILES = ("index.html", "page.js", "style.css", "ich6.js")
WINDOW = (1200, 1400)

# What the page tells the reader, by the status it puts on the body.
MESSAGES = {
    "not-document": "This file is not an Ichitaro 5/6 document.",
    "old-version": "This is an Ichitaro version 4 document. Only versions 5 and 6 can be read here.",
    "damaged": "This document is damaged or incomplete and cannot be read.",
}


def run_tool(args, cwd):
    r = subprocess.run([ARGS.tool] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return r.returncode, r.stdout


def make_document(directory, name, recipe):
    path = os.path.join(directory, name)
    r = subprocess.run([ARGS.tool, "make", "-", "-o", path], input=recipe.encode(), stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("ich6 make %s: %s" % (name, r.stderr.decode()))
    return path


def real_documents():
    if not ARGS.samples or not os.path.isdir(ARGS.samples):
        return []
    return sorted(os.path.join(ARGS.samples, n) for n in os.listdir(ARGS.samples)
                  if os.path.splitext(n)[1] in (".jaw", ".jbw", ".jtw", ".juw"))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    served = []

    def log_message(self, format, *args):
        QuietHandler.served.append(self.path)


def start_server(directory):
    handler = functools.partial(QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def ink_cells(image, cell=8, dark=128):
    """The cells of a cell x cell grid holding text: at least two pixels
    darker than `dark` (text, black or coloured; not the page's grey
    background nor the sheet's shadow)."""
    # Two dark pixels make a cell, so a lone antialiased pixel does not.
    w, rgb = image.width, image.rgb
    counts = {}
    for y in range(image.height):
        row = y * w * 3
        for x in range(w):
            i = row + x * 3
            if rgb[i] * 299 + rgb[i + 1] * 587 + rgb[i + 2] * 114 < dark * 1000:
                key = (x // cell, y // cell)
                counts[key] = counts.get(key, 0) + 1
    return {k for k, n in counts.items() if n >= 2}


def likeness(a, b):
    """Share of inked cells the two have in common (intersection over union)."""
    union = a | b
    return len(a & b) / len(union) if union else 0.0


class PageTest(unittest.TestCase):
    """The page over http from a static server on 127.0.0.1."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ich6-page-")
        cls.docs = os.path.join(cls.dir, "docs")
        cls.downloads = os.path.join(cls.dir, "downloads")
        os.makedirs(cls.docs)
        os.makedirs(cls.downloads)
        QuietHandler.served = []
        cls.server = start_server(ARGS.web)
        cls.origin = "http://127.0.0.1:%d" % cls.server.server_address[1]
        os.makedirs(os.path.join(cls.dir, "profile"))
        cls.chromium = Browser(os.path.join(cls.dir, "profile"), *WINDOW)
        cls.chromium.allow_downloads(cls.downloads)
        cls.browser = cls.chromium.new_page()
        cls.browser.navigate(cls.origin + "/index.html", "typeof ich6Worker === 'function'")

    @classmethod
    def tearDownClass(cls):
        cls.chromium.close()
        cls.server.shutdown()
        if not os.environ.get("ICH6_KEEP_PAGE_TEST"):
            shutil.rmtree(cls.dir, ignore_errors=True)

    # ---- helpers -------------------------------------------------------
    def give(self, path, how="picker"):
        """Gives the page a document and waits until it shows it or says
        why not; returns the body's state and status."""
        b = self.browser
        b.evaluate("document.body.dataset.state = 'test-waiting'")
        if how == "picker":
            b.set_file_input("#file", path)
        else:
            r = b.evaluate("JSON.stringify(document.getElementById('drop').getBoundingClientRect())")
            rect = json.loads(r)
            b.drop_file(rect["x"] + rect["width"] / 2, rect["y"] + rect["height"] / 2, path)
        b.wait_for("['shown', 'failed'].includes(document.body.dataset.state)", timeout=120)
        return b.evaluate("document.body.dataset.state"), b.evaluate("document.body.dataset.status")

    def shown(self, element):
        return self.browser.evaluate("document.getElementById(%s).textContent" % json.dumps(element))

    def check_shown_as_command_prints(self, path, how="picker"):
        folder, name = os.path.split(path)
        state, status = self.give(path, how)
        self.assertEqual((state, status), ("shown", "ok"), self.shown("message"))
        rc, text = run_tool(["text", name], folder)
        self.assertEqual(rc, 0)
        self.assertEqual(self.shown("text").encode("utf-8"), text, "text of " + name)
        rc, info = run_tool(["info", "--json", name], folder)
        self.assertEqual(rc, 0)
        self.assertEqual(self.shown("info").encode("utf-8"), info, "info of " + name)
        self.assertEqual(self.shown("name"), name)

    # ---- cases ---------------------------------------------------------
    def test_1_documents_show_what_the_command_prints(self):
        for path in [ARGS.sample] + real_documents():
            with self.subTest(document=os.path.basename(path)):
                self.check_shown_as_command_prints(path)

    def test_2_a_dropped_document_is_shown(self):
        self.check_shown_as_command_prints(ARGS.sample, how="drop")

    def test_3_saved_files_are_the_command_output(self):
        self.check_shown_as_command_prints(ARGS.sample)
        before = set(os.listdir(self.downloads))
        self.browser.evaluate("document.getElementById('save-html').click()")
        self.browser.evaluate("document.getElementById('save-text').click()")
        self.chromium.wait_downloads(2)
        saved = set(os.listdir(self.downloads)) - before
        self.assertEqual(saved, {"sample.html", "sample.txt"})
        folder, name = os.path.split(ARGS.sample)
        for kind, saved_name in (("html", "sample.html"), ("text", "sample.txt")):
            rc, expected = run_tool([kind, name], folder)
            self.assertEqual(rc, 0)
            with open(os.path.join(self.downloads, saved_name), "rb") as f:
                self.assertEqual(f.read(), expected, saved_name)

    def test_4_refused_documents_get_their_message(self):
        notes = os.path.join(self.docs, "notes.jbw")
        with open(notes, "w") as f:
            f.write("Meeting notes, plain text saved under a document's name.\n")
        empty = os.path.join(self.docs, "empty.jaw")
        open(empty, "wb").close()
        old = make_document(self.docs, "old.jbw", "version 3\nheader version=1\ntext 古い文書\nbreak A\n")
        with open(ARGS.sample, "rb") as f:
            whole = f.read()
        cut = os.path.join(self.docs, "cut.jbw")
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) // 2])
        cases = [(notes, "not-document", 2), (empty, "not-document", 2), (old, "old-version", 6),
                 (cut, "damaged", 7)]
        real_old = os.path.join(ARGS.samples or "", "ver4_taro2016_basic.jsw")
        if os.path.isfile(real_old):
            cases.append((real_old, "old-version", 6))
        for path, status, exit_status in cases:
            with self.subTest(document=os.path.basename(path)):
                # The command refuses it for the same reason.
                self.assertEqual(run_tool(["text", path], self.docs)[0], exit_status)
                self.assertEqual(self.give(path), ("failed", status))
                self.assertEqual(self.shown("message"), os.path.basename(path) + ": " + MESSAGES[status])
                self.assertTrue(self.browser.evaluate("document.getElementById('result').hidden"))
        # A good document after a refused one is shown again.
        self.check_shown_as_command_prints(ARGS.sample)

    def test_5_large_document_shows_progress(self):
        big = os.path.join(self.docs, "big.jbw")
        subprocess.run([ARGS.tool, "make", "--random", "11", "--size", "3m", "-o", big], check=True)
        # Every message the page shows on the way, as it shows it.
        self.browser.evaluate("""window.seen = [];
            new MutationObserver(() => seen.push(document.getElementById('message').textContent))
                .observe(document.getElementById('message'), {childList: true, characterData: true, subtree: true});
            true""")
        self.check_shown_as_command_prints(big)
        seen = self.browser.evaluate("seen")
        shares = {int(m.rsplit(" ", 2)[-2]) for m in seen if m.startswith("Converting big.jbw")}
        self.assertTrue(any(0 < s < 100 for s in shares), seen)
        self.assertGreater(len(shares), 2, seen)
        # The conversion ran in a worker; the page's own thread has no
        # converter of its own to run it with.
        self.assertGreaterEqual(self.browser.workers, 1)
        self.assertEqual(self.browser.evaluate("typeof ich6Convert + typeof createIch6Module"), "undefinedundefined")

    def test_6_screenshot_matches_the_command_html(self):
        b = self.browser
        self.check_shown_as_command_prints(ARGS.sample)
        # The page's frame and, at the frame's size, the command's HTML in
        # a tab of its own. The window is tall enough for the whole frame
        # (PageTest's browser is made so): a frame captured beyond the
        # window, or after the window is resized, may come out blank.
        rect = json.loads(b.evaluate("JSON.stringify(document.getElementById('document').getBoundingClientRect())"))
        self.assertLessEqual(rect["y"] + rect["height"], WINDOW[1])
        # The frame is painted a moment after it has loaded, sometimes
        # later than the page around it: wait for any text in it.
        for _ in range(40):
            page = b.screenshot({k: rect[k] for k in ("x", "y", "width", "height")})
            if min(page.rgb) < 128:
                break
            time.sleep(0.25)
        folder, name = os.path.split(ARGS.sample)
        rc, html = run_tool(["html", name], folder)
        self.assertEqual(rc, 0)
        native = os.path.join(self.dir, "native.html")
        with open(native, "wb") as f:
            f.write(html)
        tab = self.chromium.new_page()
        try:
            tab.set_viewport(int(rect["width"]), int(rect["height"]))
            tab.navigate("file://" + native)
            tab.evaluate("new Promise(r => setTimeout(r, 500))", await_promise=True)
            direct = tab.screenshot()
        finally:
            tab.close()
        if os.environ.get("ICH6_KEEP_PAGE_TEST"):
            for image, file in ((page, "page.ppm"), (direct, "native.ppm")):
                with open(os.path.join(self.dir, file), "wb") as f:
                    f.write(b"P6 %d %d 255\n" % (image.width, image.height) + image.rgb)
        self.assertEqual((page.width, page.height), (direct.width, direct.height))
        a, c = ink_cells(page), ink_cells(direct)
        self.assertGreater(len(c), 100, "the command's HTML shows hardly any text")
        self.assertGreaterEqual(likeness(a, c), 0.9, "the page lays the text out elsewhere")
        # The comparison tells places apart: the same text two lines'
        # worth lower is not the same page.
        shifted = {(x, y + 4) for x, y in c}
        self.assertLess(likeness(a, shifted), 0.6)

    def test_9_nothing_requested_from_another_origin(self):
        requested = list(self.browser.requests)
        self.assertTrue(any(u.endswith("/ich6.js") for u in requested), requested)
        for url in requested:
            if url.startswith("blob:"):
                url = url[len("blob:"):]
            self.assertTrue(url.startswith(self.origin + "/"), "requested from elsewhere: " + url)
        # And the server was asked for the page's files, and nothing else
        # than the icon a browser asks every site for.
        served = {urllib.parse.urlsplit(p).path.lstrip("/") for p in QuietHandler.served}
        self.assertTrue(set(PAGE_FILES) <= served, served)
        self.assertTrue(served <= set(PAGE_FILES) | {"favicon.ico"}, served)
        # Nor did the page try and get refused: the policy reports what it
        # refuses as an error, and the page and its worker report none.
        errors = [e for e in self.browser.errors if not e.endswith("/favicon.ico")]
        self.assertEqual(errors, [])


class FilePageTest(unittest.TestCase):
    """The page opened from disk, as a reader opens a downloaded copy."""

    def test_page_from_disk_shows_the_sample(self):
        d = tempfile.mkdtemp(prefix="ich6-page-file-")
        try:
            os.makedirs(os.path.join(d, "profile"))
            chromium = Browser(os.path.join(d, "profile"))
            try:
                b = chromium.new_page()
                url = "file://" + os.path.join(os.path.abspath(ARGS.web), "index.html")
                b.navigate(url, "typeof ich6Worker === 'function'")
                b.evaluate("document.body.dataset.state = 'test-waiting'")
                b.set_file_input("#file", ARGS.sample)
                b.wait_for("['shown', 'failed'].includes(document.body.dataset.state)", timeout=120)
                self.assertEqual(b.evaluate("document.body.dataset.state"), "shown",
                                 b.evaluate("document.getElementById('message').textContent"))
                folder, name = os.path.split(ARGS.sample)
                rc, text = run_tool(["text", name], folder)
                self.assertEqual(b.evaluate("document.getElementById('text').textContent").encode("utf-8"), text)
                for u in b.requests:
                    self.assertTrue(u.startswith("file://") or u.startswith("blob:null/"), u)
                self.assertEqual(b.errors, [])
            finally:
                chromium.close()
        finally:
            shutil.rmtree(d, ignore_errors=True)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--web", required=True)
    p.add_argument("--sample", required=True)
    p.add_argument("--samples")
    ARGS, rest = p.parse_known_args()
    # The browser takes files by absolute path.
    ARGS.sample = os.path.abspath(ARGS.sample)
    ARGS.web = os.path.abspath(ARGS.web)
    ARGS.tool = os.path.abspath(ARGS.tool)
    if ARGS.samples:
        ARGS.samples = os.path.abspath(ARGS.samples)
    if not have_chromium():
        print("SKIPPED: chromium is not installed; scripts/install-deps.sh --browser installs it")
        return SKIP
    missing = [f for f in PAGE_FILES if not os.path.isfile(os.path.join(ARGS.web, f))]
    if missing:
        print("SKIPPED: the page is not built (%s missing in %s); scripts/build-web.sh builds it"
              % (", ".join(missing), ARGS.web))
        return SKIP
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrowserError as e:
        print("browser: %s" % e)
        sys.exit(1)
