"""Headless Chromium driven through its DevTools protocol, for the tests and
the benchmark of the page of --html.

The protocol runs over the pipe that --remote-debugging-pipe opens (messages
of JSON text, each ended by a NUL byte, read from the browser on descriptor 4
and written to it on descriptor 3), so nothing listens on a port and the
standard library is enough. Each Browser has a profile folder of its own,
removed when it closes.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

CHROMIUM = os.environ.get("TARVEX_CHROMIUM", "/usr/bin/chromium")

# Root (as in CI) needs --no-sandbox; the rest keep the browser from reaching
# out to the network or doing work of its own beside the page.
FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-quic",
    "--disable-extensions",
    "--hide-scrollbars",
    "--force-device-scale-factor=1",
    "--remote-debugging-pipe",
]


class ProtocolError(Exception):
    pass


class Browser:
    def __init__(self, width=1280, height=800):
        self.width, self.height = width, height
        self.profile = tempfile.mkdtemp(prefix="tarvex-chromium-")
        self.log_path = os.path.join(self.profile, "chromium.log")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def give_pipes():
            # Through fresh copies: dup2 onto a descriptor's own number would
            # leave its close-on-exec flag set.
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [CHROMIUM, *FLAGS, f"--user-data-dir={self.profile}",
                 f"--window-size={width},{height}", "about:blank"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                close_fds=False, preexec_fn=give_pipes)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._events = []
        self._next_id = 0

    def close(self):
        if self.process.poll() is None:
            try:
                self.call("Browser.close", timeout=10)
                self.process.wait(timeout=10)
            except (ProtocolError, OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def log(self):
        """What the browser wrote on its standard error, for failures."""
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ProtocolError("no answer from the browser in time")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if ready:
                chunk = os.read(self._from_browser, 1 << 20)
                if not chunk:
                    raise ProtocolError("the browser went away:\n" + self.log()[-2000:])
                self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=30):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._to_browser, data):]
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise ProtocolError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self._events.append(reply)

    def events(self, method=None, session=None):
        """The events received so far, oldest first, without waiting."""
        return [e for e in self._events
                if (method is None or e["method"] == method)
                and (session is None or e.get("sessionId") == session)]

    def wait_event(self, method, session=None, timeout=30):
        """The first event `method` not yet waited for, reading as needed."""
        deadline = time.monotonic() + timeout
        while True:
            for k, e in enumerate(self._events):
                if e["method"] == method and (session is None or e.get("sessionId") == session):
                    return self._events.pop(k)
            reply = self._read_message(deadline)
            if "method" in reply:
                self._events.append(reply)

    def new_page(self):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        return Page(self, session)


class Page:
    """One tab. Keeps what the page reported as an error: console errors,
    uncaught exceptions, log entries of level error (refusals of the content
    security policy among them) and dialogs."""

    def __init__(self, browser, session):
        self.browser = browser
        self.session = session
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable")
        # The viewport exactly, whatever the window around it takes.
        self.call("Emulation.setDeviceMetricsOverride", {
            "width": browser.width, "height": browser.height, "deviceScaleFactor": 1, "mobile": False})

    def call(self, method, params=None, timeout=30):
        return self.browser.call(method, params, self.session, timeout)

    def errors(self):
        found = []
        for e in self.browser.events(session=self.session):
            p = e["params"]
            if e["method"] == "Runtime.exceptionThrown":
                found.append("exception: " + json.dumps(p["exceptionDetails"])[:500])
            elif e["method"] == "Runtime.consoleAPICalled" and p["type"] in ("error", "assert"):
                found.append("console: " + json.dumps(p["args"])[:500])
            elif e["method"] == "Log.entryAdded" and p["entry"]["level"] == "error":
                found.append("log: " + p["entry"]["text"][:500])
            elif e["method"] == "Page.javascriptDialogOpening":
                found.append("dialog: " + p["message"][:500])
        return found

    def open(self, url, timeout=30):
        """Loads `url` and waits for its load event and then two frames, so
        that what the page draws at load has been drawn."""
        self.call("Page.navigate", {"url": url})
        self.browser.wait_event("Page.loadEventFired", self.session, timeout)
        self.frames()

    def frames(self):
        self.eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")

    def eval(self, expression, timeout=30):
        """The value of `expression` (awaited when a promise), as JSON gives it."""
        result = self.call("Runtime.evaluate", {
            "expression": expression, "awaitPromise": True, "returnByValue": True,
        }, timeout)
        if "exceptionDetails" in result:
            raise ProtocolError(f"{expression}: {json.dumps(result['exceptionDetails'])[:800]}")
        return result["result"].get("value")

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent",
                      {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def move(self, x, y):
        self.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})

    def screenshot(self):
        """The page as PNG bytes."""
        return base64.b64decode(self.call("Page.captureScreenshot", {"format": "png"})["data"])
