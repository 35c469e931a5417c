#!/usr/bin/env python3
"""Checks that the end-to-end stages end a hang at their limits, name it, and leave no process.

Usage (from the top of the repository, in a private network namespace, since the real-window
stage binds 127.0.0.1:8000):

    unshare -n bash -c 'ip link set lo up; python3 scripts/check-limits.py [desktop] [browser]'

desktop  the real-window stage (scripts/test.d/50-e2e-desktop.sh) with an application that
         never opens its window (a wrapper that sleeps before it starts build/ci-app's), under
         a stage limit of 150 s: the first file fails at the start limit, naming its tests, and
         the stage ends at its limit, naming the file and the wait it was in (about 3 minutes).
browser  a journey that never ends, in the Chromium suite's own configuration: it fails at the
         journey's limit, named with the step it waited in; then, its own limit out of the way,
         at the run's limit of 300 s (about 8 minutes; needs the interface built, as the Chromium stage builds it).

Either way, nothing the stage started may be left running afterwards: this script makes itself
the reaper of every process the stage leaves without a parent, so that even one that left its
process group is found.
"""

from __future__ import annotations

import ctypes
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PR_SET_CHILD_SUBREAPER = 36


def left_behind() -> list[str]:
    """The processes still running under this one (reaping those that have ended)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            break
    children: dict[int, list[int]] = {}
    lines: dict[int, str] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        state, ppid = stat[stat.rindex(")") + 2 :].split()[:2]
        if state == "Z":
            continue
        children.setdefault(int(ppid), []).append(int(entry))
        lines[int(entry)] = f"{entry} {cmdline}"
    found, queue = [], [os.getpid()]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return [lines[pid] for pid in found]


def run(command: list[str], env: dict[str, str], cwd: str = ROOT) -> tuple[int, str, float]:
    print("$", " ".join(command), flush=True)
    started = time.monotonic()
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    took = time.monotonic() - started
    sys.stdout.write(done.stdout)
    print(f"--- exit status {done.returncode} after {took:.0f} s", flush=True)
    return done.returncode, done.stdout, took


def expect(failures: list[str], what: str, ok: bool):
    print(("ok:     " if ok else "FAILED: ") + what, flush=True)
    if not ok:
        failures.append(what)


def expect_nothing_left(failures: list[str]):
    # Processes killed by the stage may take a moment to go; five seconds is a limit, not a wait.
    for _ in range(50):
        left = left_behind()
        if not left:
            break
        time.sleep(0.1)
    expect(failures, "no process left behind" + ("" if not left else ": " + "; ".join(left)), not left)
    for line in left:
        try:
            os.kill(int(line.split()[0]), signal.SIGKILL)
        except ProcessLookupError:
            pass


def check_desktop(failures: list[str]):
    app = os.path.join(ROOT, "build/ci-app/apps/studio/plovex-studio")  # never reached
    with tempfile.TemporaryDirectory(prefix="plovex-hung-app-") as tmp:
        hung = os.path.join(tmp, "plovex-studio")
        with open(hung, "w") as f:
            f.write(f'#!/bin/sh\n# an application that never opens its display\nsleep 100000\nexec "{app}" "$@"\n')
        os.chmod(hung, 0o755)
        limit = 150
        env = dict(os.environ, PLOVEX_APP=hung, E2E_DESKTOP_LIMIT=str(limit))
        stage = 'source scripts/lib.sh; stage() { shift; "$@"; }; source scripts/test.d/50-e2e-desktop.sh'
        status, out, took = run(["bash", "-c", stage], env)
        expect(failures, "the stage fails", status != 0)
        expect(failures, f"within its limit of {limit} s (and the 20 s before KILL)", took < limit + 30)
        expect(failures, "the first file fails at the start limit, naming the wait and the application's display",
               re.search(r"did not open its window and answer WebDriver \(WebDriver's newSession: no answer within 60 s\); "
                         r"its display :\d+", out) is not None)
        # (TAP or the spec reporter, whichever node chooses for the output)
        expect(failures, "naming the file's tests", re.search(r"(not ok \d+ - |✖ )[^/\n]+\n", out) is not None)
        expect(failures, "the stage says it ended at its limit", f"ended at its limit of {limit} s" in out)
        expect(failures, "and names the file and the wait it was in",
               re.search(r"\.test\.mjs: ended by SIGTERM in .*waiting for WebDriver's newSession", out) is not None)
        expect_nothing_left(failures)


HUNG_JOURNEY = """import { test } from '@playwright/test';

// Written and removed by scripts/check-limits.py: a journey that never ends.
test('a journey that never ends', async ({ page }) => {
\tawait page.evaluate(() => new Promise(() => {}));
});
"""


def check_browser(failures: list[str]):
    ui = os.path.join(ROOT, "build/e2e-browser/interface")
    if not os.path.isfile(os.path.join(ui, "index.html")):
        sys.exit(f"no built interface in {ui} (scripts/test.d/40-e2e-browser.sh builds it)")
    suite = os.path.join(ROOT, "tests/e2e/browser")
    spec = os.path.join(suite, "tests/zz-limit-check.spec.ts")
    with open(spec, "w") as f:
        f.write(HUNG_JOURNEY)
    try:
        env = dict(os.environ, PLOVEX_UI_DIR=ui)
        playwright = "source ../../../scripts/lib.sh; limited 600 npx playwright test zz-limit-check --project=browser"
        status, out, took = run(["bash", "-c", f"{playwright} --output={tempfile.gettempdir()}/plovex-limit-check"], env, suite)
        expect(failures, "the run fails", status != 0)
        expect(failures, "at the journey's limit", "Test timeout of 120000ms exceeded" in out)
        expect(failures, "naming the journey", "a journey that never ends" in out)
        expect(failures, "and the step it waited in", "page.evaluate" in out)
        expect_nothing_left(failures)

        # The journey's own limit out of the way, the run's limit ends it (300 s leave a loaded
        # machine time to start it: at a load of 70 on 8 cores, 150 s ended the run before).
        status, out, took = run(["bash", "-c", f"{playwright} --timeout=600000 --global-timeout=300000 "
                                 f"--output={tempfile.gettempdir()}/plovex-limit-check"], env, suite)
        expect(failures, "the run fails at its own limit", status != 0 and "Timed out waiting 300s for the test suite to run" in out)
        # Playwright 1.66's list reporter names no journey here ("1 did not run"): a hung journey
        # meets its own limit long before the run's.
        expect_nothing_left(failures)
    finally:
        os.remove(spec)


def main() -> int:
    wanted = sys.argv[1:] or ["desktop", "browser"]
    if any(w not in ("desktop", "browser") for w in wanted):
        sys.exit(__doc__)
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("cannot become the reaper of the stage's processes")
    failures: list[str] = []
    for name in wanted:
        {"desktop": check_desktop, "browser": check_browser}[name](failures)
    print("\nlimits checked:", "all held" if not failures else f"{len(failures)} failed: " + "; ".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
