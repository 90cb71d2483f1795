"""Headless Chromium driven through its DevTools protocol over a pipe,
with Python's standard library only.

Chromium started with --remote-debugging-pipe reads protocol messages on
its file descriptor 3 and writes its own on descriptor 4, each a JSON text
ended by a NUL byte. One browser serves every page of a test run: each page
is opened in a tab of its own, to which the client attaches with a flat
session, so commands and events of the tab carry its session id."""

import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

# Where the browser is looked for: this setting (a program name or a path),
# else chromium on PATH, as Debian's package installs it.
BROWSER_SETTING = "VARNOCK_CHROMIUM"
# Every wait on the browser ends after this long; a start on a loaded
# machine takes a few seconds.
TIMEOUT_SECONDS = 60


class BrowserError(Exception):
    """The browser could not be found or started, or did not answer."""


def find_browser():
    """The path of the browser to use, or a BrowserError that says what is
    missing."""
    wanted = os.environ.get(BROWSER_SETTING) or "chromium"
    found = shutil.which(wanted)
    if found is None:
        raise BrowserError(
            f"no browser: {wanted!r} is not an executable program (install Debian's "
            f"package chromium, or name a Chromium in {BROWSER_SETTING})")
    return found


def browser_flags(profile):
    """The command-line flags of a headless run with a new, empty profile
    that reaches no network service of its own."""
    flags = [
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + profile,
        "--remote-debugging-pipe",
        # One device pixel per CSS pixel and no scroll bars, whatever
        # the machine: the picture of a page is the page.
        "--force-device-scale-factor=1",
        "--hide-scrollbars",
    ]
    # Chromium will not start its sandbox as root; a user's run keeps it.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags


class Browser:
    """One headless Chromium: a context manager that starts it and ends it,
    with its profile removed."""

    def __init__(self):
        self.program = find_browser()
        self.profile = tempfile.mkdtemp(prefix="varnock-chromium-")
        self.log_path = os.path.join(self.profile, "browser.log")
        self.process = None
        self.next_id = 0
        self.pending = b""
        self.events = []

    def __enter__(self):
        to_browser, self.to_browser = os.pipe()
        self.from_browser, from_browser = os.pipe()

        def attach_pipes():
            # The two ends go to descriptors 3 and 4 in the browser; they
            # are first moved out of the way, as either may be 3 or 4.
            reads = fcntl.fcntl(to_browser, fcntl.F_DUPFD_CLOEXEC, 10)
            writes = fcntl.fcntl(from_browser, fcntl.F_DUPFD_CLOEXEC, 10)
            os.dup2(reads, 3)
            os.dup2(writes, 4)

        with open(self.log_path, "wb") as log:
            try:
                self.process = subprocess.Popen(
                    [self.program, *browser_flags(self.profile), "about:blank"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                    # Only descriptors 3 and 4 join the standard ones:
                    # Python opens everything else close-on-exec.
                    preexec_fn=attach_pipes, close_fds=False, start_new_session=True)
            except OSError as error:
                self.cleanup()
                raise BrowserError(f"{self.program} could not be started: {error}") from None
            finally:
                os.close(to_browser)
                os.close(from_browser)
        try:
            self.call("Browser.getVersion")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.process is not None:
            try:
                self.send("Browser.close")
                self.process.wait(timeout=10)
            except (BrowserError, OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.cleanup()

    def cleanup(self):
        for fd in (getattr(self, "to_browser", None), getattr(self, "from_browser", None)):
            if fd is not None:
                os.close(fd)
        self.to_browser = self.from_browser = None
        shutil.rmtree(self.profile, ignore_errors=True)

    def failure(self, what):
        """A BrowserError for `what`, with the end of the browser's log."""
        try:
            with open(self.log_path, "rb") as f:
                log = f.read()[-2000:].decode(errors="replace")
        except OSError:
            log = ""
        status = self.process.poll() if self.process else None
        ended = "" if status is None else f" (the browser ended with status {status})"
        return BrowserError(f"{what}{ended}; its log ends:\n{log}")

    def send(self, method, params=None, session=None):
        """Sends one command; returns its id."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session is not None:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        try:
            while data:
                data = data[os.write(self.to_browser, data):]
        except BrokenPipeError:
            raise self.failure(f"{method}: the browser no longer reads its pipe") from None
        return self.next_id

    def receive(self, deadline, what):
        """The next message from the browser, waiting until `deadline`."""
        while b"\0" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise self.failure(f"no answer to {what} within {TIMEOUT_SECONDS} s")
            data = os.read(self.from_browser, 1 << 16)
            if not data:
                raise self.failure(f"the browser closed its pipe while {what} was awaited")
            self.pending += data
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        """Sends a command and returns its result; events that arrive
        meanwhile are kept for wait_for."""
        command = self.send(method, params, session)
        deadline = time.monotonic() + TIMEOUT_SECONDS
        while True:
            message = self.receive(deadline, method)
            if message.get("id") == command:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error']}")
                return message["result"]
            if "method" in message:
                self.events.append(message)

    def wait_for(self, event, session):
        """The parameters of the first event `event` of the session."""
        deadline = time.monotonic() + TIMEOUT_SECONDS
        while True:
            for message in self.events:
                if message["method"] == event and message.get("sessionId") == session:
                    self.events.remove(message)
                    return message["params"]
            self.events.append(self.receive(deadline, event))

    def open(self, url, width=800, height=600):
        """A new tab of a window of `width` x `height` CSS pixels, showing
        the page at `url` once it has loaded."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {
            "targetId": target, "flatten": True})["sessionId"]
        tab = Tab(self, target, session)
        self.call("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False},
            session)
        self.call("Page.enable", session=session)
        navigation = self.call("Page.navigate", {"url": url}, session)
        if "errorText" in navigation:
            raise BrowserError(f"{url}: {navigation['errorText']}")
        self.wait_for("Page.loadEventFired", session)
        return tab


class Tab:
    """One open page."""

    def __init__(self, browser, target, session):
        self.browser = browser
        self.target = target
        self.session = session

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page, as JSON gives
        it back."""
        answer = self.browser.call("Runtime.evaluate", {
            "expression": expression, "returnByValue": True}, self.session)
        if "exceptionDetails" in answer:
            raise BrowserError(f"the page's script failed: {answer['exceptionDetails']}")
        return answer["result"].get("value")

    def screenshot(self):
        """The PNG of what the tab's window shows."""
        answer = self.browser.call("Page.captureScreenshot", {"format": "png"}, self.session)
        return base64.b64decode(answer["data"])

    def close(self):
        """Closes the tab; its events still waiting are dropped."""
        self.browser.call("Target.closeTarget", {"targetId": self.target})
        self.browser.events = [message for message in self.browser.events
                               if message.get("sessionId") != self.session]
