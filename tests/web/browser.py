"""Headless Chromium driven over its DevTools protocol on a pipe (fds 3 and
4 of the browser), with every request the browser's pages and workers make
recorded, and a PNG decoder for its screenshots. Standard library only."""

import base64
import fcntl
import json
import os
import shutil
import struct
import subprocess
import threading
import time
import zlib


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, profile_dir, width=1200, height=900):
        self._owners = {}  # session -> the Page whose requests it makes
        self.downloads = {}  # guid -> state
        self._lock = threading.Condition()
        self._responses = {}
        self._next_id = 0
        self._buffer = b""
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # Moved above the low descriptors first, so that placing them on 3
        # and 4 never lands a descriptor on itself (which would keep it
        # close-on-exec).
        high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
        high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)

        def place():
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        args = ["chromium", "--headless", "--remote-debugging-pipe", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-default-apps",
                "--disable-gpu", "--hide-scrollbars", "--user-data-dir=" + profile_dir,
                # Sandboxed frames in a process of their own come out blank
                # in some headless screenshots; in the page's process not.
                "--disable-features=IsolateSandboxedIframes",
                "--window-size=%d,%d" % (width, height)]
        # The browser's sandbox refuses to run as root.
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")
        self._log = open(os.path.join(profile_dir, "..", "chromium.log"), "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                                     close_fds=False, preexec_fn=place)
        for fd in (to_browser_r, from_browser_w, high_r, high_w):
            os.close(fd)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        targets = self.call("Target.getTargets")["targetInfos"]
        self._first = next(t for t in targets if t["type"] == "page")["targetId"]
        self._size = (width, height)

    def new_page(self):
        """A tab: the one the browser opened first, then new ones."""
        target = self._first or self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self._first = None
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        return Page(self, session, target, *self._size)

    # ---- protocol -------------------------------------------------------
    def _read(self):
        while True:
            try:
                chunk = os.read(self._from_browser, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                with self._lock:
                    self._responses[None] = True
                    self._lock.notify_all()
                return
            self._buffer += chunk
            while b"\0" in self._buffer:
                raw, self._buffer = self._buffer.split(b"\0", 1)
                self._dispatch(json.loads(raw))

    def _dispatch(self, message):
        if "id" in message:
            with self._lock:
                self._responses[message["id"]] = message
                self._lock.notify_all()
            return
        method, params = message.get("method"), message.get("params", {})
        if method == "Network.requestWillBeSent":
            with self._lock:
                owner = self._owners.get(message.get("sessionId"))
                if owner is not None:
                    owner.requests.append(params["request"]["url"])
        elif method == "Target.attachedToTarget":
            # A page's worker: its requests count as the page's. Not waited
            # for: this runs on the reader's thread.
            with self._lock:
                owner = self._owners.get(message.get("sessionId"))
                self._owners[params["sessionId"]] = owner
                if owner is not None and params["targetInfo"]["type"] == "worker":
                    owner.workers += 1
            for method in ("Network.enable", "Log.enable", "Runtime.enable", "Runtime.runIfWaitingForDebugger"):
                self._send(method, {}, params["sessionId"])
        elif method in ("Log.entryAdded", "Runtime.exceptionThrown"):
            if method == "Log.entryAdded":
                entry = params["entry"]
                error = entry["text"] + (" " + entry["url"] if entry.get("url") else "")
                if entry["level"] != "error":
                    error = None
            else:
                error = params["exceptionDetails"].get("exception", {}).get("description") or \
                    params["exceptionDetails"]["text"]
            with self._lock:
                owner = self._owners.get(message.get("sessionId"))
                if owner is not None and error is not None:
                    owner.errors.append(error)
        elif method == "Browser.downloadProgress":
            with self._lock:
                self.downloads[params["guid"]] = params["state"]
                self._lock.notify_all()

    def _send(self, method, params, session):
        with self._lock:
            self._next_id += 1
            mid = self._next_id
        message = {"id": mid, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        return mid

    def call(self, method, params=None, session=None, timeout=60):
        mid = self._send(method, params, session)
        deadline = time.monotonic() + timeout
        with self._lock:
            while mid not in self._responses:
                if None in self._responses:
                    raise BrowserError("the browser went away during " + method)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BrowserError(method + " timed out")
                self._lock.wait(left)
            reply = self._responses.pop(mid)
        if "error" in reply:
            raise BrowserError("%s: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except BrowserError:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_browser)
        self._log.close()

    def allow_downloads(self, directory):
        self.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": directory,
                                                  "eventsEnabled": True})

    def wait_downloads(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        with self._lock:
            while sum(1 for s in self.downloads.values() if s == "completed") < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BrowserError("downloads did not complete: %s" % self.downloads)
                self._lock.wait(left)


class Page:
    """One tab, with every URL it and its workers requested, in order, and
    every error they reported (refused requests, uncaught exceptions)."""

    def __init__(self, browser, session, target, width, height):
        self.browser, self.session, self.target, self.requests = browser, session, target, []
        self.errors = []
        self.workers = 0  # workers the page started
        with browser._lock:
            browser._owners[session] = self
        for method in ("Page.enable", "Runtime.enable", "Network.enable", "DOM.enable", "Log.enable"):
            self.page(method)
        # Workers the page starts are attached too, so that their requests
        # are in the log as well.
        self.page("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False, "flatten": True})
        self.set_viewport(width, height)

    def page(self, method, params=None, timeout=60):
        return self.browser.call(method, params, session=self.session, timeout=timeout)

    def evaluate(self, expression, await_promise=False):
        r = self.page("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": await_promise})
        if "exceptionDetails" in r:
            raise BrowserError("%s: %s" % (expression, r["exceptionDetails"]))
        return r["result"].get("value")

    def navigate(self, url, ready="true"):
        self.page("Page.navigate", {"url": url})
        self.wait_for("document.readyState === 'complete' && location.href === %s && (%s)"
                      % (json.dumps(url), ready))

    def wait_for(self, expression, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.evaluate(expression):
                    return
            except BrowserError:
                pass  # the page is between documents
            time.sleep(0.05)
        raise BrowserError("timed out waiting for " + expression)

    def set_viewport(self, width, height):
        self.page("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def set_file_input(self, selector, path):
        root = self.page("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
        node = self.page("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        self.page("DOM.setFileInputFiles", {"nodeId": node, "files": [path]})

    def drop_file(self, x, y, path):
        data = {"items": [], "files": [path], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.page("Input.dispatchDragEvent", {"type": kind, "x": x, "y": y, "data": data})

    def screenshot(self, clip=None):
        params = {"format": "png"}
        if clip:
            params["clip"] = dict(clip, scale=1)
        return decode_png(base64.b64decode(self.page("Page.captureScreenshot", params)["data"]))

    def close(self):
        self.browser.call("Target.closeTarget", {"targetId": self.target})


def have_chromium():
    return shutil.which("chromium") is not None


# ---- PNG ---------------------------------------------------------------------
class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb  # rgb: bytes, 3 per pixel


def decode_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, width, height, depth, colour, interlace = 8, b"", 0, 0, 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("PNG kind not handled: depth %d colour %d interlace %d" % (depth, colour, interlace))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    out = bytearray()
    at = 0
    for _ in range(height):
        filt = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        if filt == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif filt == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
        elif filt == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif filt == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        out += line
        prev = line
    if bpp == 4:
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = out[0::4], out[1::4], out[2::4]
        out = rgb
    return Image(width, height, bytes(out))
