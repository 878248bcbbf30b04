"""Headless Chromium driven through the DevTools protocol over a pipe
(--remote-debugging-pipe: requests on the browser's descriptor 3, answers and
events on its descriptor 4, each message a JSON text ended by a NUL byte).
No network: every host name fails to resolve and the proxy is a closed port.

    with Browser(chromium, scratch_folder) as browser:
        page = browser.page(1280, 900)
        page.open("file:///...")
        page.eval("document.title")
"""

import base64
import json
import os
import select
import subprocess
import tempfile
import time


class Browser:
    def __init__(self, binary, scratch, timeout=60):
        self.timeout = timeout
        self._next = 0
        self._buffer = b""
        self.events = []  # (session, method, params) not yet taken
        to_browser, self._send = os.pipe()
        self._receive, from_browser = os.pipe()
        args = [binary, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions",
                "--no-default-browser-check", "--disable-dev-shm-usage", "--host-resolver-rules=MAP * ~NOTFOUND",
                "--proxy-server=127.0.0.1:9", "--remote-debugging-pipe", "--hide-scrollbars",
                "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=scratch)]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to run its sandbox as root
        home = tempfile.mkdtemp(prefix="home-", dir=scratch)

        def descriptors():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)

        self.process = subprocess.Popen(args, env=dict(os.environ, HOME=home), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=descriptors, pass_fds=(3, 4))
        os.close(to_browser)
        os.close(from_browser)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process.poll() is None:
            try:
                self.call("Browser.close")
                self.process.wait(timeout=10)
            except Exception:  # noqa: BLE001 - the browser is killed below
                pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for fd in (self._send, self._receive):
            try:
                os.close(fd)
            except OSError:
                pass

    def _read(self, deadline):
        """The next message; raises on time-out or when the browser is gone."""
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("chromium did not answer in time")
            ready, _, _ = select.select([self._receive], [], [], left)
            if ready:
                chunk = os.read(self._receive, 1 << 20)
                if not chunk:
                    raise AssertionError("chromium ended (status %s)" % self.process.poll())
                self._buffer += chunk
        text, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=None):
        """Sends one command and returns its result."""
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._send, data):]
        deadline = time.monotonic() + self.timeout
        while True:
            reply = self._read(deadline)
            if reply.get("id") == self._next:
                if "error" in reply:
                    raise AssertionError("%s failed: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append((reply.get("sessionId"), reply["method"], reply.get("params", {})))

    def wait_event(self, method, session=None):
        deadline = time.monotonic() + self.timeout
        while True:
            for i, (where, name, params) in enumerate(self.events):
                if name == method and (session is None or where == session):
                    del self.events[i]
                    return params
            reply = self._read(deadline)
            if "method" in reply:
                self.events.append((reply.get("sessionId"), reply["method"], reply.get("params", {})))

    def page(self, width, height):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        return Page(self, session, width, height)


class Page:
    def __init__(self, browser, session, width, height):
        self.browser = browser
        self.session = session
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def call(self, method, params=None):
        return self.browser.call(method, params, self.session)

    def open(self, url):
        self.browser.events = [e for e in self.browser.events if e[0] != self.session]
        self.call("Page.navigate", {"url": url})
        self.browser.wait_event("Page.loadEventFired", self.session)

    def eval(self, expression):
        """The value of a JavaScript expression in the page (promises awaited)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise AssertionError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def settle(self):
        """Waits until two frames have been drawn, so that observers and
        timers set off by the last change have run."""
        self.eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50))))")

    def key(self, key, code=None, text=None, modifiers=0):
        """Presses and releases one key, as the keyboard would."""
        event = {"key": key, "code": code or key, "modifiers": modifiers}
        if key == "Tab":
            event.update(windowsVirtualKeyCode=9, nativeVirtualKeyCode=9)
        elif key == "Escape":
            event.update(windowsVirtualKeyCode=27, nativeVirtualKeyCode=27)
        down = dict(event, type="keyDown")
        if text is not None:
            down["text"] = text
        self.call("Input.dispatchKeyEvent", down)
        self.call("Input.dispatchKeyEvent", dict(event, type="keyUp"))

    def type(self, text):
        """Types `text` one character at a time."""
        for ch in text:
            self.call("Input.dispatchKeyEvent", {"type": "keyDown", "key": ch, "text": ch})
            self.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": ch})

    def dark(self, on):
        self.call("Emulation.setEmulatedMedia",
                  {"features": [{"name": "prefers-color-scheme", "value": "dark" if on else "light"}]})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def events(self, method):
        """The events of `method` that this page has sent so far."""
        return [p for s, m, p in self.browser.events if s == self.session and m == method]
