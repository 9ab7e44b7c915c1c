"""A real headless browser for the web pages: Chromium (Debian's, at
/usr/bin/chromium) driven through playwright-core from npm, which is
installed once into the build folder (beside the programs under test).

    with Browser() as b:
        b.goto(url, context="admin", credentials={"username": u, "password": p})
        b.fill("input[name=usr_alias]", "joe"); b.submit("input[type=submit]")

The driver is stopped by its pid when the browser is closed, also when a
test fails."""

import fcntl
import json
import os
import shutil
import subprocess
import tempfile

from installation import BIN

SUPPORT = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.abspath(os.path.join(BIN, "..", "web-peers"))
SCREENSHOTS = os.path.abspath(os.path.join(BIN, "..", "screenshots"))
CHROMIUM = "/usr/bin/chromium"


class BrowserError(Exception):
    pass


def _ensure_playwright():
    module = os.path.join(PEERS, "node_modules", "playwright-core")
    os.makedirs(PEERS, exist_ok=True)
    with open(os.path.join(PEERS, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(module):
            npm = shutil.which("npm")
            if not npm:
                raise BrowserError("npm is needed to install playwright-core")
            subprocess.run([npm, "install", "--prefix", PEERS, "--no-audit", "--no-fund",
                            "--no-save", "playwright-core@1"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    return os.path.join(PEERS, "node_modules")


class Browser:
    """With `profile` the browser runs with a profile of its own (a new,
    empty user data folder, removed at close) as a user's browser does, in
    one context ("default") whose login is `credentials`; without, every
    context is a private one."""

    def __init__(self, profile=False, credentials=None):
        if not os.path.exists(CHROMIUM):
            raise BrowserError("Chromium is missing (scripts/deps.sh test installs it)")
        env = dict(os.environ, NODE_PATH=_ensure_playwright())
        self.profile = tempfile.mkdtemp(prefix="tavrin-chromium-") if profile else None
        options = {"profile": self.profile, "credentials": credentials} if profile else {}
        self.proc = subprocess.Popen(["node", os.path.join(SUPPORT, "browser_driver.js"), json.dumps(options)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     text=True, encoding="utf-8")

    def close(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=60)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stdout.close()
        self.proc = None
        if self.profile:
            shutil.rmtree(self.profile, ignore_errors=True)
            self.profile = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def command(self, op, **args):
        args["op"] = op
        self.proc.stdin.write(json.dumps(args) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise BrowserError("the browser driver ended")
        answer = json.loads(line)
        if not answer.get("ok"):
            raise BrowserError("%s: %s" % (op, answer.get("error")))
        return answer

    def goto(self, url, context="default", credentials=None):
        return self.command("goto", url=url, context=context, credentials=credentials)["status"]

    def fill(self, selector, value, context="default"):
        self.command("fill", selector=selector, value=value, context=context)

    def check(self, selector, context="default"):
        self.command("check", selector=selector, context=context)

    def select(self, selector, value, context="default"):
        self.command("select", selector=selector, value=value, context=context)

    def submit(self, selector, context="default"):
        return self.command("submit", selector=selector, context=context)["status"]

    def content(self, context="default"):
        return self.command("content", context=context)["text"]

    def value(self, selector, context="default"):
        return self.command("value", selector=selector, context=context)["text"]

    def evaluate(self, script, context="default"):
        return self.command("evaluate", script=script, context=context).get("value")

    def frames(self, selector, context="default"):
        """The frames below the top page: [{"url", "count"}], count being
        how many elements of `selector` the frame shows (None when it
        cannot be read)."""
        return self.command("frames", selector=selector, context=context)["frames"]

    def mouse_click(self, x, y, context="default"):
        """A click of the mouse at (x, y) of the page, on whatever lies on
        top there, as a user's click lands."""
        self.command("mouse_click", x=x, y=y, context=context)

    def answers(self, context="default"):
        """Every answer the context's page and its frames got so far:
        [{"url", "status", "main"}] ("main": the top page's own)."""
        return self.command("answers", context=context)["answers"]

    def latency(self, ms, context="default"):
        """Every request of the context's page goes out `ms` milliseconds
        after it was made (Chromium's network emulation), while the
        connection it goes on may be opened at once: a browser on a slow
        link or a busy machine."""
        self.command("latency", ms=ms, context=context)

    def screenshot(self, name, context="default"):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        self.command("screenshot", path=os.path.join(SCREENSHOTS, name), context=context)
