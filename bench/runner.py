#!/usr/bin/env python3
"""Benchmarks of Plovex Studio, side by side with what bounds them. Run through bench/run.sh.

Measures in one run (medians of several runs; ratios within the run are what count):
  weight    the file table (files, raw and compressed), the start page's scripts against the
            scripts the window really loads at start (no other page's), what each other page's
            first opening adds
  assets    serving every file of the table: decompress on each request vs. a cache of
            decompressed files (latency per request, memory)
  startup   exec -> first contentful paint for the application, the bare WebKitGTK window
            (the floor) and headless Chromium loading the same files from a local server;
            memory after load (RSS, PSS) of the host and WebKit's processes
  commands  command round trips from the page (get_app_version, get_backend_url, 50 at once),
            beside the channel's floor (an echo answered from a new worker thread)
  waveform  in the application's window, a studio result's waveform: from its audio having
            arrived (the fetch's responseEnd) to its bars drawn, for 3- and 10-minute 48 kHz
            stereo WAVs, beside decodeAudioData of the same bytes alone (the floor), and the
            longest the page's main thread went without running a timer meanwhile
  pages     in the application's window against the fake engine: a press on each tab of the
            navigation bar -> the page's content painted, beside a click that changes one
            button's text (the floor); a session of use (every page, a streamed chat reply, 8
            waveforms, each page left idle) with the host's and WebKit's memory after it against
            right after start-up, and the engine's request log checked for polls of a page
            that is not shown
  size      the stripped executable, beside the bare window's plus the compressed table
  chat      bench/chat_stream.mjs on this build's application and in Chromium, in the same run

WebKit windows are read through WebKitWebDriver attached to their inspector server once the
page has loaded, so the driver plays no part in the start-up it measures. Chromium is read
through the DevTools protocol over a pipe. Needs a display (run.sh starts Xvfb).
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MIB = 1024 * 1024

# ---------------------------------------------------------------------------- helpers


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def percentile(values, p):
    if not values:
        return None
    s = sorted(values)
    return s[min(len(s) - 1, int(p * (len(s) - 1) + 0.5))]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


def wait_for(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def stop(proc, timeout=5):
    """Ends a process this runner started: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def http_json(method, url, body=None, timeout=60):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as resp:
        return json.load(resp)


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def process_memory(pid):
    """{'name', 'rss', 'pss'} in bytes from /proc/<pid>/smaps_rollup."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        fields = {}
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[0] in ("Rss:", "Pss:"):
                    fields[parts[0][:-1].lower()] = int(parts[1]) * 1024
        return {"name": name, "rss": fields.get("rss"), "pss": fields.get("pss")}
    except OSError:
        return None


def private_home(prefix):
    """A new folder and the environment whose windows keep their data (local storage, caches)
    there, in a folder of this run alone."""
    work = Path(tempfile.mkdtemp(prefix=prefix))
    env = dict(os.environ)
    for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config")):
        env[var] = str(work / sub)
    return work, env


def memory_by_role(root_pid):
    """Memory of the host (root_pid) and of WebKit's web and network processes."""
    roles = {"host": None, "web": None, "network": None}
    for pid in descendants(root_pid):
        m = process_memory(pid)
        if m is None:
            continue
        if pid == root_pid:
            roles["host"] = m
        elif "WebProcess" in m["name"] or m["name"].startswith("WebKitWebProces"):
            roles["web"] = m
        elif "Network" in m["name"]:
            roles["network"] = m
    return roles


# ---------------------------------------------------------------------------- weight

STATIC_IMPORT = re.compile(r"""(?:\bfrom|\bimport)\s*["']([^"']+\.js)["']""")
PRELOAD = re.compile(r"""<link[^>]+href="([^"]+\.js)"[^>]*rel="modulepreload"|<link[^>]+rel="modulepreload"[^>]*href="([^"]+\.js)\"""")
DYNAMIC_IN_PAGE = re.compile(r"""import\(\s*["']([^"']+\.js)["']\s*\)""")
STYLESHEET = re.compile(r"""<link[^>]+href="([^"]+\.css)"[^>]*rel="stylesheet"|<link[^>]+rel="stylesheet"[^>]*href="([^"]+\.css)\"""")


def start_page_scripts(ui_dir: Path):
    """The scripts the start page loads before it draws: the ones it names (preloads and its
    inline imports), and everything they import statically."""
    html = (ui_dir / "index.html").read_text()
    named = {a or b for a, b in PRELOAD.findall(html)} | set(DYNAMIC_IN_PAGE.findall(html))
    todo = [n if n.startswith("/") else "/" + n for n in named]
    seen = set()
    while todo:
        key = todo.pop()
        if key in seen or not (ui_dir / key.lstrip("/")).is_file():
            continue
        seen.add(key)
        text = (ui_dir / key.lstrip("/")).read_text(errors="replace")
        for spec in STATIC_IMPORT.findall(text):
            if spec.startswith("/"):
                todo.append(spec)
            elif spec.startswith("."):
                todo.append(os.path.normpath(os.path.join(os.path.dirname(key), spec)))
    styles = {a or b for a, b in STYLESHEET.findall(html)}
    return sorted(seen), sorted(s if s.startswith("/") else "/" + s for s in styles)


# The client router of the built interface (entry/app.*.js): the route table ("/chat": [3])
# and, for each node (a layout or a page), the files its import loads (Vite's preload list).
NODE_IMPORT = re.compile(r"""import\(`\.\./nodes/(\d+)\.[^`]*\.js`\)\s*,\s*__vite__mapDeps\(\[([\d,\s]*)\]\)""")
MAP_DEPS = re.compile(r"""m\.f\s*=\s*(\[[^\]]*\])""")
ROUTE_TABLE = re.compile(r"""\{("/[^{}]*)\}""")

# Where the start page leads a user whose set-up is complete: "/" opens "/chat".
START_ROUTES = ("", "/", "/chat")


def route_files(ui_dir: Path):
    """{route: set of table keys its page node loads}, or {} when the router cannot be read."""
    apps = sorted((ui_dir / "_app/immutable/entry").glob("app.*.js"))
    if not apps:
        return {}
    text = apps[0].read_text(errors="replace")
    deps, table = MAP_DEPS.search(text), ROUTE_TABLE.search(text)
    if not deps or not table:
        return {}
    names = json.loads(deps.group(1))
    node_files = {}
    for node, indexes in NODE_IMPORT.findall(text):
        files = {"/" + os.path.normpath(os.path.join("_app/immutable/entry", names[int(i)]))
                 for i in indexes.replace(" ", "").split(",") if i}
        node_files[int(node)] = files
    routes = json.loads("{" + table.group(1) + "}")
    # A route's entry lists its page node first (then its layouts, when it has its own). The
    # router loads the root layout (node 0) and the error page (node 1) at start, whatever
    # the route; they are listed under "" here.
    out = {route: node_files.get(abs(nodes[0]), set()) for route, nodes in routes.items() if nodes}
    out[""] = node_files.get(0, set()) | node_files.get(1, set())
    return out


LAZY_IMPORT = re.compile(r"""import\(\s*[`"']([^`"']+\.js)[`"']\s*\)""")


def lazy_files(ui_dir: Path, keys):
    """The scripts that code of `keys` imports on first use (dynamic imports, the router's page
    nodes left out: those are the routes), with everything they import in turn."""
    todo, seen = list(keys), set(keys)
    lazy = set()
    while todo:
        key = todo.pop()
        path = ui_dir / key.lstrip("/")
        if not path.is_file() or not key.endswith(".js"):
            continue
        text = path.read_text(errors="replace")
        for spec, dynamic in [(x, True) for x in LAZY_IMPORT.findall(text)] + [(x, False) for x in STATIC_IMPORT.findall(text)]:
            if "/nodes/" in spec or not (spec.startswith(".") or spec.startswith("/")):
                continue
            target = spec if spec.startswith("/") else "/" + os.path.normpath(os.path.join(os.path.dirname(key).lstrip("/"), spec))
            if target not in seen:
                seen.add(target)
                lazy.add(target)
                todo.append(target)
    return lazy


def bench_weight(tools, ui_dir):
    table = json.loads(subprocess.run([tools["assets"], "--table"], check=True, capture_output=True, text=True).stdout)
    by_key = {f["key"]: f for f in table}
    entry_scripts, styles = start_page_scripts(ui_dir)
    routes = route_files(ui_dir)

    def total(keys, field):
        return sum(by_key[k][field] for k in keys if k in by_key)

    # What the start page loads: the entry and everything it names, and the page nodes of the
    # routes it passes through. What opening another page adds is its files beyond those.
    start = set(entry_scripts)
    for r in START_ROUTES:
        start |= routes.get(r, set())
    start_js = sorted(k for k in start if k.endswith(".js"))
    lazy = sorted(lazy_files(ui_dir, start_js))
    per_route = {}
    for route, files in sorted(routes.items()):
        extra = files - start
        per_route[route] = {"files": len(files), "compressed_bytes": total(files, "compressed_bytes"),
                            "extra": sorted(extra), "extra_compressed_bytes": total(extra, "compressed_bytes"),
                            "in_start": route in START_ROUTES}
    return {
        "files": len(table),
        "table_bytes": sum(f["bytes"] for f in table),
        "table_compressed_bytes": sum(f["compressed_bytes"] for f in table),
        "table_scripts": sum(1 for f in table if f["key"].endswith(".js")),
        "table_scripts_compressed_bytes": sum(f["compressed_bytes"] for f in table if f["key"].endswith(".js")),
        "entry_scripts": len(entry_scripts),
        "start_scripts": len(start_js),
        "start_keys": sorted(start),
        "start_lazy_keys": lazy,
        "start_lazy_compressed_bytes": total(lazy, "compressed_bytes"),
        "start_scripts_bytes": total(start_js, "bytes"),
        "start_scripts_compressed_bytes": total(start_js, "compressed_bytes"),
        "start_styles_compressed_bytes": total(styles, "compressed_bytes"),
        "routes": per_route,
        "largest": max(table, key=lambda f: f["bytes"]) if table else None,
    }


# ---------------------------------------------------------------------------- assets


def bench_assets(tools, runs, rounds):
    out = {}
    for strategy in ("decompress", "cached"):
        results = []
        for _ in range(runs):
            proc = subprocess.run([tools["assets"], f"--strategy={strategy}", f"--rounds={rounds}"],
                                  check=True, capture_output=True, text=True)
            results.append(json.loads(proc.stdout))
        out[strategy] = {
            "all_p50_us": median(r["all"]["p50_us"] for r in results),
            "all_p99_us": median(r["all"]["p99_us"] for r in results),
            "largest_key": results[0]["largest"]["key"],
            "largest_bytes": results[0]["largest"]["bytes"],
            "largest_p50_us": median(r["largest"]["latency"]["p50_us"] for r in results),
            "largest_p99_us": median(r["largest"]["latency"]["p99_us"] for r in results),
            "largest_cpu_p50_us": median(r["largest"]["cpu"]["p50_us"] for r in results),
            "largest_cpu_p99_us": median(r["largest"]["cpu"]["p99_us"] for r in results),
            "heap_retained_bytes": median(r["heap_retained_bytes"] for r in results),
            "heap_after_serving_bytes": median(r["heap_after_serving_bytes"] for r in results),
            "rss_growth_bytes": median(r["rss_after_bytes"] - r["rss_before_bytes"] for r in results),
            "requests": results[0]["all"]["count"],
        }
    return out


# ---------------------------------------------------------------------------- WebKit windows

PAINT_SCRIPT = """
const fcp = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');
const nav = performance.getEntriesByType('navigation')[0];
// The files the page has loaded: its resource entries, and the module preloads the router
// adds for each page it opens (custom schemes need not appear in Resource Timing).
const loaded = new Set(performance.getEntriesByType('resource').map(e => e.name));
for (const l of document.querySelectorAll('link[rel=modulepreload], link[rel=stylesheet], script[src]')) loaded.add(l.href || l.src);
return {origin: performance.timeOrigin, fcp: fcp ? fcp.startTime : null,
        dcl: nav ? nav.domContentLoadedEventEnd : null, url: location.href, loaded: [...loaded]};
"""

# Run once in each window's warm-up round: later rounds start as a returning user's window
# does, whose set-up is complete ("/" opens the Chat page).
RETURNING_USER = "localStorage.setItem('plovex_setup_complete', 'true');"

# Round trips from the page. performance.now() is coarse in WebKit (1 ms), so besides the
# per-call distribution every series is also timed as a whole (mean per call).
ROUND_TRIP_SCRIPT = """
const done = arguments[arguments.length - 1];
const call = new Function('cmd', arguments[0]);
const seq = async (cmd, n) => { const t = []; for (let i = 0; i < n; i++) { const s = performance.now(); await call(cmd); t.push(performance.now() - s); } return t; };
const mean = async (cmd, n) => { const s = performance.now(); for (let i = 0; i < n; i++) await call(cmd); return (performance.now() - s) / n; };
(async () => {
  const r = {};
  for (const cmd of arguments[1]) {
    await seq(cmd, 20);
    r[cmd] = {each: await seq(cmd, 200), mean: await mean(cmd, 200)};
  }
  const conc = [];
  for (let k = 0; k < 10; k++) {
    const s = performance.now();
    const each = await Promise.all(Array.from({length: 50}, () => call(arguments[2]).then(() => performance.now() - s)));
    conc.push({total: performance.now() - s, each});
  }
  r.concurrent = conc;
  return r;
})().then(done, e => done({error: String(e)}));
"""

APP_CALL = "return window.__PLOVEX__.invoke(cmd, {});"
ECHO_CALL = "return window.webkit.messageHandlers[cmd].postMessage(cmd);"


class Attached:
    """A WebDriver session attached to a running WebKit window's inspector server."""

    def __init__(self, inspector_port):
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", f"--target=127.0.0.1:{inspector_port}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        if not wait_for(lambda: port_open(self.port), 10):
            raise RuntimeError("WebKitWebDriver did not start")
        self.session = http_json("POST", self.base + "/session", {"capabilities": {}})["value"]["sessionId"]
        # Scripts may run for minutes (a session's waveforms on a loaded machine); each call's
        # own HTTP timeout is its limit.
        http_json("POST", f"{self.base}/session/{self.session}/timeouts", {"script": 600_000})

    def run(self, script, args=(), asynchronous=False, timeout=60):
        kind = "async" if asynchronous else "sync"
        try:
            return http_json("POST", f"{self.base}/session/{self.session}/execute/{kind}",
                             {"script": script, "args": list(args)}, timeout=timeout)["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"WebDriver: {e.read().decode(errors='replace')[:1000]}") from None

    def find(self, css):
        """The first element matching css (a WebDriver element reference), or None."""
        try:
            value = http_json("POST", f"{self.base}/session/{self.session}/element", {"using": "css selector", "value": css})["value"]
        except urllib.error.HTTPError:
            return None
        return next(iter(value.values())) if isinstance(value, dict) and value else None

    def click(self, element):
        """A real click (pointer moved onto the element, pressed and released)."""
        http_json("POST", f"{self.base}/session/{self.session}/element/{element}/click", {})

    def type(self, element, text):
        http_json("POST", f"{self.base}/session/{self.session}/element/{element}/value", {"text": text})

    def close(self):
        # Ending the session would close the window; the runner ends the window itself.
        stop(self.driver)


def run_webkit_window(argv, env, settle, round_trips=None, prepare=None):
    """Starts a WebKit window, lets it load, reads memory, then its paint timing (and round
    trips) through an attached driver. Times are milliseconds after exec."""
    inspector = free_port()
    env = dict(env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}")
    t0 = time.time() * 1000
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    driver = None
    try:
        if not wait_for(lambda: port_open(inspector) or proc.poll() is not None, 30) or proc.poll() is not None:
            raise RuntimeError(f"{argv[0]} ended early: {proc.stderr.read().decode(errors='replace')[-2000:]}")
        time.sleep(settle)
        memory = memory_by_role(proc.pid)
        driver = Attached(inspector)
        paint = wait_for(lambda: (lambda v: v if v.get("fcp") is not None else None)(driver.run(PAINT_SCRIPT)), 30, 0.2)
        if paint is None:
            raise RuntimeError(f"{argv[0]}: no first contentful paint")
        result = {"fcp_ms": paint["origin"] + paint["fcp"] - t0, "origin_ms": paint["origin"] - t0, "fcp_after_nav_ms": paint["fcp"],
                  "dcl_ms": paint["origin"] + paint["dcl"] - t0 if paint.get("dcl") is not None else None,
                  "memory": memory, "url": paint["url"], "loaded": paint.get("loaded", [])}
        if prepare is not None:
            driver.run(prepare)
        if round_trips is not None:
            call, commands, concurrent_cmd = round_trips
            result["round_trips"] = driver.run(ROUND_TRIP_SCRIPT, [call, commands, concurrent_cmd], asynchronous=True, timeout=120)
        return result
    finally:
        if driver is not None:
            driver.close()
        stop(proc)


# ---------------------------------------------------------------------------- Chromium


class CdpPipe:
    """The DevTools protocol over --remote-debugging-pipe (fd 3 in, fd 4 out)."""

    def __init__(self, argv, env):
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def wire():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        self.t0 = time.time() * 1000
        self.proc = subprocess.Popen(argv + ["--remote-debugging-pipe"], env=env, preexec_fn=wire, pass_fds=(3, 4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b""
        self.next_id = 0

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.to_child, json.dumps(msg).encode() + b"\0")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError(f"{method}: {reply['error']}")
                    return reply["result"]
            chunk = os.read(self.from_child, 65536)
            if not chunk:
                raise RuntimeError("Chromium closed the pipe")
            self.buffer += chunk
        raise RuntimeError(f"{method}: no answer")

    def close(self):
        os.close(self.to_child)
        stop(self.proc)
        os.close(self.from_child)


def run_chromium(chromium, url, profile, env, prepare=None):
    argv = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--no-first-run", "--window-size=1200,800",
            f"--user-data-dir={profile}", url]
    cdp = CdpPipe(argv, env)
    try:
        def page_session():
            targets = cdp.call("Target.getTargets")["targetInfos"]
            pages = [t for t in targets if t["type"] == "page" and t["url"].startswith(url)]
            return pages[0]["targetId"] if pages else None

        target = wait_for(page_session, 30, 0.1)
        if target is None:
            raise RuntimeError("Chromium opened no page")
        session = cdp.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        expr = "(() => {" + PAINT_SCRIPT + "})()"

        def paint():
            v = cdp.call("Runtime.evaluate", {"expression": expr, "returnByValue": True}, session)["result"].get("value")
            return v if v and v.get("fcp") is not None else None

        v = wait_for(paint, 30, 0.1)
        if v is None:
            raise RuntimeError("Chromium: no first contentful paint")
        if prepare is not None:
            cdp.call("Runtime.evaluate", {"expression": prepare}, session)
        return {"fcp_ms": v["origin"] + v["fcp"] - cdp.t0, "origin_ms": v["origin"] - cdp.t0, "fcp_after_nav_ms": v["fcp"],
                "dcl_ms": v["origin"] + v["dcl"] - cdp.t0 if v.get("dcl") is not None else None}
    finally:
        cdp.close()


# ---------------------------------------------------------------------------- start-up, memory, commands


def summarise_round_trips(samples):
    """Medians over runs of each run's percentiles."""
    if not samples:
        return None
    out = {}
    for cmd in samples[0]:
        if cmd == "concurrent":
            continue
        out[cmd] = {
            "p50_ms": median(percentile(s[cmd]["each"], 0.5) for s in samples),
            "p90_ms": median(percentile(s[cmd]["each"], 0.9) for s in samples),
            "p99_ms": median(percentile(s[cmd]["each"], 0.99) for s in samples),
            "mean_ms": median(s[cmd]["mean"] for s in samples),
        }
    each = [[x for batch in s["concurrent"] for x in batch["each"]] for s in samples]
    out["concurrent50"] = {
        "p50_ms": median(percentile(e, 0.5) for e in each),
        "p99_ms": median(percentile(e, 0.99) for e in each),
        "batch_ms": median(statistics.median(b["total"] for b in s["concurrent"]) for s in samples),
    }
    return out


def summarise_memory(samples):
    out = {}
    for role in ("host", "web", "network"):
        rows = [s[role] for s in samples if s.get(role)]
        out[role] = {"rss": median(r["rss"] for r in rows), "pss": median(r["pss"] for r in rows)} if rows else None
    return out


class Engine:
    """The fake engine on 127.0.0.1:8000, which the application adopts at start-up. When
    something else already listens there, that is used and never stopped."""

    def __init__(self):
        self.proc = None
        self.foreign = port_open(8000)
        self.note = "already listening on 127.0.0.1:8000" if self.foreign else "the fake engine on 127.0.0.1:8000"
        self.start()

    def start(self):
        if self.foreign or self.proc is not None:
            return
        self.proc = subprocess.Popen([sys.executable, str(ROOT / "tests/fixtures/fake_engine.py"), "--host", "127.0.0.1", "--port", "8000"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: port_open(8000), 15):
            raise RuntimeError("the fake engine did not start on 127.0.0.1:8000")

    def stop(self):
        stop(self.proc)
        self.proc = None


def bench_windows(tools, ui_dir, runs, settle, with_chromium, engine, baseline_ui=None):
    work, env = private_home("plovex-bench-")
    subjects = {"bare": [tools["bare"], str(ui_dir), "--automation"]}
    if baseline_ui:
        # The bare window serving the interface as it was before its HTML drew the start-up view.
        subjects["bare_baseline"] = [tools["bare"], str(baseline_ui), "--automation"]
    if tools.get("app"):
        subjects["app"] = [tools["app"]]
        if not engine.foreign:
            # Start-up when no engine answers: the host then looks for an interpreter itself.
            subjects["app_no_engine"] = [tools["app"]]

    static = None
    chromium = shutil.which("chromium") if with_chromium else None
    if chromium:
        port = free_port()
        static = subprocess.Popen([sys.executable, str(ROOT / "tests/fixtures/fake_engine.py"), "--host", "127.0.0.1",
                                   "--port", str(port), "--serve-ui", str(ui_dir)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: port_open(port), 15):
            raise RuntimeError("the static server did not start")
        subjects["chromium"] = f"http://127.0.0.1:{port}/"

    results = {name: [] for name in subjects}
    try:
        # One warm-up round (caches, the data folder), then the measured rounds, interleaved so
        # that the machine's drift touches every subject alike.
        for round_no in range(runs + 1):
            # The warm-up round opens the first run's set-up page, completes the set-up and
            # times no round trips.
            warm_up = round_no == 0
            prepare = RETURNING_USER if warm_up else None
            for name, argv in subjects.items():
                if name == "chromium":
                    r = run_chromium(chromium, argv, work / "chromium", env, prepare)
                elif name == "app":
                    calls = None if warm_up else (APP_CALL, ["get_app_version", "get_backend_url"], "get_backend_url")
                    r = run_webkit_window(argv, env, settle, calls, prepare)
                elif name == "app_no_engine":
                    engine.stop()
                    try:
                        r = run_webkit_window(argv, env, settle, prepare=prepare)
                    finally:
                        engine.start()
                else:
                    calls = None if warm_up else (ECHO_CALL, ["echo", "echo_thread"], "echo_thread")
                    r = run_webkit_window(argv, env, settle, calls, prepare)
                if round_no > 0:
                    results[name].append(r)
                print(f"  {'warm-up' if round_no == 0 else f'run {round_no}'} {name}: first paint {r['fcp_ms']:.0f} ms",
                      file=sys.stderr)
    finally:
        stop(static)
        shutil.rmtree(work, ignore_errors=True)

    out = {"engine": engine.note}
    for name, rs in results.items():
        # Each round's own ratio to the bare window, then their median: steadier than a ratio of
        # medians when the machine's load drifts during the run.
        paired = [r["fcp_ms"] / b["fcp_ms"] for r, b in zip(rs, results["bare"])]
        entry = {key: median(r[key] for r in rs) for key in ("fcp_ms", "origin_ms", "dcl_ms", "fcp_after_nav_ms")}
        entry["fcp_after_nav_all_ms"] = [round(r["fcp_after_nav_ms"]) for r in rs]
        entry["fcp_all_ms"] = [round(r["fcp_ms"]) for r in rs]
        entry["fcp_ratio_to_bare"] = median(paired)
        entry["start_urls"] = sorted({r["url"] for r in rs if r.get("url")})
        if name == "app":
            # The files the start page loaded, by their table keys.
            entry["loaded"] = sorted({urllib.parse.urlsplit(u).path for r in rs for u in r.get("loaded", [])
                                      if u.startswith("plovex://localhost/")})
        if name in ("app", "bare"):
            entry["memory"] = summarise_memory([r["memory"] for r in rs])
            entry["round_trips"] = summarise_round_trips([r["round_trips"] for r in rs if "error" not in r["round_trips"]])
            errors = [r["round_trips"]["error"] for r in rs if "error" in r["round_trips"]]
            if errors:
                entry["round_trip_error"] = errors[0]
        out[name] = entry
    return out


# ---------------------------------------------------------------------------- waveform

# Queues a generation from the studio page whose one result has the given audio, and times
# the result's waveform: from the audio's responseEnd to the frame after its peaks are set,
# with the longest gap between the runs of a 0 ms timer chain in that span (the main thread
# blocked); then decodeAudioData alone of the same bytes, in the same kind of context.
WAVEFORM_SCRIPT = r"""
const [url, done] = [arguments[0], arguments[arguments.length - 1]];
(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const gaps = [];
  let last = performance.now(), ticking = true;
  const tick = () => { const now = performance.now(); if (now - last > 8) gaps.push([now, now - last]); last = now; if (ticking) setTimeout(tick, 0); };
  tick();
  performance.clearResourceTimings();
  const known = new Set(document.querySelectorAll('[aria-label="Audio waveform"]'));
  const area = document.querySelector('textarea[placeholder^="Describe the style"]');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, 'waveform benchmark');
  area.dispatchEvent(new Event('input', { bubbles: true }));
  await sleep(50);
  document.querySelector('button[aria-label="Generate music"]').click();
  let wave;
  for (let i = 0; !wave; i++) {
    if (i > 1500) throw new Error('no result card arrived');
    await sleep(20);
    wave = [...document.querySelectorAll('[aria-label="Audio waveform"]')].find((w) => !known.has(w));
  }
  const drawn = await new Promise((resolve, reject) => {
    const check = () => {
      if (wave.dataset.bars === '200') { observer.disconnect(); frame().then(() => resolve(performance.now())); }
      else if (wave.dataset.loading === 'false' && wave.dataset.bars === '0' && performance.now() - start > 2000) reject(new Error('the waveform was not drawn'));
    };
    const start = performance.now();
    const observer = new MutationObserver(check);
    observer.observe(wave, { attributes: true });
    check();
  });
  const entry = performance.getEntriesByType('resource').find((e) => e.name === url);
  if (!entry) throw new Error('no resource timing for ' + url);
  const blockedIn = (from, to) => Math.max(0, ...gaps.filter(([at, gap]) => at > from && at - gap < to).map(([, gap]) => gap));
  const blocked = blockedIn(entry.responseEnd, drawn);
  // The floor: the same bytes fetched again and decoded alone.
  performance.clearResourceTimings();
  const bytes = await (await fetch(url, { credentials: 'include' })).arrayBuffer();
  const inHand = performance.now();
  const audio = await new OfflineAudioContext(1, 1, 44100).decodeAudioData(bytes);
  const decoded = performance.now();
  await frame();
  ticking = false;
  const again = performance.getEntriesByType('resource').find((e) => e.name === url);
  return { drawn_ms: drawn - entry.responseEnd, decode_ms: decoded - inHand,
           floor_from_arrival_ms: again ? decoded - again.responseEnd : null,
           blocked_ms: blocked, floor_blocked_ms: blockedIn(again ? again.responseEnd : inHand, decoded),
           bytes: bytes.byteLength, samples: audio.length };
})().then(done, (e) => done({ error: String(e) }));
"""

WAVEFORM_LENGTHS = (180, 600)


def bench_waveform(tools, runs, engine):
    if engine.foreign:
        return {"skipped": "something else listens on 127.0.0.1:8000; the benchmark needs the fake engine's control API"}
    work, env = private_home("plovex-bench-wave-")
    inspector = free_port()
    env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{inspector}"
    control = lambda name, body: http_json("POST", f"http://127.0.0.1:8000/__control/{name}", body)
    proc = subprocess.Popen([tools["app"]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    driver = None
    results = {seconds: [] for seconds in WAVEFORM_LENGTHS}
    try:
        if not wait_for(lambda: port_open(inspector) or proc.poll() is not None, 30) or proc.poll() is not None:
            raise RuntimeError(f"the application ended early: {proc.stderr.read().decode(errors='replace')[-2000:]}")
        time.sleep(2)
        driver = Attached(inspector)
        try:
            driver.run("localStorage.setItem('plovex_setup_complete', 'true'); location.assign('/studio');")
        except Exception:
            pass  # the page went away under the script
        if not wait_for(lambda: driver.run("return !!document.querySelector('button[aria-label=\"Generate music\"]')"), 30, 0.2):
            raise RuntimeError("the studio page did not open")
        # One warm-up round, then the measured rounds, the lengths interleaved.
        for round_no in range(runs + 1):
            for seconds in WAVEFORM_LENGTHS:
                track = f"wave-{seconds}-{round_no}"
                path = f"/api/v1/studio/tracks/{track}/audio"
                control("state", {"tracks": [{"id": track, "title": track, "audio_url": path, "duration_seconds": seconds}],
                                  "audio_files": {track: {"seconds": seconds, "rate": 48000, "channels": 2}}})
                control("jobs", {"statuses": ["queued", "completed"],
                                 "result": {"variants": [{"id": track, "audio_url": path, "duration_seconds": seconds}]}})
                r = driver.run(WAVEFORM_SCRIPT, [f"http://localhost:8000{path}"],
                               asynchronous=True, timeout=300)
                if "error" in r:
                    raise RuntimeError(f"waveform of {seconds} s: {r['error']}")
                if round_no > 0:
                    results[seconds].append(r)
                print(f"  {'warm-up' if round_no == 0 else f'run {round_no}'} {seconds} s: drawn {r['drawn_ms']:.0f} ms after "
                      f"arrival, decode alone {r['decode_ms']:.0f} ms, longest block {r['blocked_ms']:.0f} ms "
                      f"(decode alone: {r['floor_blocked_ms']:.0f} ms)", file=sys.stderr)
    finally:
        if driver is not None:
            driver.close()
        stop(proc)
        shutil.rmtree(work, ignore_errors=True)
    out = {}
    for seconds, rs in results.items():
        out[str(seconds)] = {
            "drawn_ms": median(r["drawn_ms"] for r in rs),
            "decode_ms": median(r["decode_ms"] for r in rs),
            "ratio_to_decode": median(r["drawn_ms"] / r["decode_ms"] for r in rs),
            "blocked_max_ms": max(r["blocked_ms"] for r in rs),
            "floor_blocked_max_ms": max(r["floor_blocked_ms"] for r in rs),
            "floor_from_arrival_ms": median(r["floor_from_arrival_ms"] for r in rs if r["floor_from_arrival_ms"] is not None),
            "bytes": rs[0]["bytes"],
            "samples": rs[0]["samples"],
            "drawn_all_ms": [round(r["drawn_ms"]) for r in rs],
            "decode_all_ms": [round(r["decode_ms"]) for r in rs],
        }
    return out


# ---------------------------------------------------------------------------- pages: switching, a session of use

TABS = 'nav[aria-label="Main navigation"] a.tab-link'
TABS_SCRIPT = f"return [...document.querySelectorAll('{TABS}')].map(a => a.getAttribute('href'));"
PREFIX = "/api/v1/studio"

# Installed before a click: the moment of the press, and for every change of the document the
# moment the frame showing it has been painted (a task posted from that frame's animation
# callback runs once its rendering is done); and the module preloads present so far.
SWITCH_PROBE = r"""
const route = arguments[0];
if (window.__switch) window.__switch.observer.disconnect();
const s = window.__switch = {route, down: null, changes: [],
  links: new Set([...document.querySelectorAll('link[rel=modulepreload], link[rel=stylesheet]')].map(l => l.href))};
const press = () => { if (s.down === null) s.down = performance.now(); };
for (const type of ['pointerdown', 'mousedown']) document.addEventListener(type, press, {capture: true, once: true});
s.observer = new MutationObserver(() => {
  const change = {at: performance.now(), shown: location.pathname.startsWith(route), painted: null};
  s.changes.push(change);
  requestAnimationFrame(() => {
    const c = new MessageChannel();
    c.port1.onmessage = () => { change.painted = performance.now(); };
    c.port2.postMessage(0);
  });
});
s.observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
// A chain of 0 ms timers: a gap in it is a time the main thread was busy (script, style,
// layout, painting).
s.blocks = [];
s.ticking = true;
let last = performance.now();
const tick = () => { const now = performance.now(); if (now - last > 12) s.blocks.push([last, now - last]); last = now; if (s.ticking) setTimeout(tick, 0); };
setTimeout(tick, 0);
"""

# After the click: waits until the route is shown and the document has not changed for `quiet`
# ms, then gives, from the press: the first painted frame of the new page, the frame that
# painted its last change (its content, data from the engine included), the page's code
# loaded for it and its engine requests.
SWITCH_WAIT = r"""
const [quiet, limit, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const s = window.__switch;
const begun = performance.now();
const finish = (timedOut) => {
  s.observer.disconnect();
  s.ticking = false;
  const after = s.down === null ? [] : s.changes.filter(c => c.at >= s.down);
  const first = after.find(c => c.shown && c.painted !== null);
  const last = after[after.length - 1];
  const end = last && last.painted !== null ? last.painted : performance.now();
  const blocks = s.down === null ? [] : s.blocks.filter(([at, gap]) => at + gap > s.down && at < end);
  const engine = performance.getEntriesByType('resource').filter(e => s.down !== null && e.startTime >= s.down && /:8000\//.test(e.name));
  const code = [...document.querySelectorAll('link[rel=modulepreload], link[rel=stylesheet]')].map(l => l.href).filter(h => !s.links.has(h));
  done({timed_out: timedOut, pressed: s.down !== null, path: location.pathname,
        first_ms: first ? first.painted - s.down : null,
        settled_ms: last && last.painted !== null ? last.painted - s.down : null,
        changes: after.length, code_files: code.length,
        engine_requests: engine.length,
        engine_done_ms: engine.length ? Math.max(...engine.map(e => e.responseEnd)) - s.down : null,
        engine: engine.map(e => [new URL(e.name).pathname, Math.round(e.startTime - s.down), Math.round(e.responseEnd - s.down)]),
        timeline: after.map(c => [Math.round(c.at - s.down), c.painted === null ? null : Math.round(c.painted - s.down)]),
        blocked_ms: blocks.reduce((sum, [, gap]) => sum + gap, 0),
        blocks: blocks.map(([at, gap]) => [Math.round(at - s.down), Math.round(gap)])});
};
const check = () => {
  const now = performance.now();
  const last = s.changes[s.changes.length - 1];
  if (s.down !== null && location.pathname.startsWith(s.route) && last && last.shown && last.painted !== null && now - last.at >= quiet) return finish(false);
  if (now - begun > limit) return finish(true);
  setTimeout(check, 20);
};
check();
"""

# The floor of a switch: a click on a button that changes its own text, in the same window,
# timed the same way (press -> the frame with the change painted).
FLOOR_BUTTON = r"""
if (!document.getElementById('bench-floor')) {
  const b = document.createElement('button');
  b.id = 'bench-floor';
  b.textContent = '0';
  b.style.cssText = 'position:fixed;right:4px;bottom:4px;z-index:2147483647';
  b.addEventListener('click', () => { b.textContent = String(Number(b.textContent) + 1); });
  document.body.appendChild(b);
}
return location.pathname;
"""

SWITCH_QUIET_MS = 400
SWITCH_LIMIT_MS = 10000


def seed_engine_state():
    """Data a user of a few weeks would have: 40 tracks in the library, 12 conversations."""
    state = http_json("GET", "http://127.0.0.1:8000/__control/state")
    base = state["tracks"]
    tracks = []
    for n in range(40):
        t = dict(base[n % len(base)])
        t.update(id=f"trk-{n + 1}", title=f"{t['title']} {n + 1}", audio_url=f"{PREFIX}/tracks/trk-{n + 1}/audio",
                 created_at=f"2026-{1 + n % 12:02d}-{1 + n % 28:02d}T10:00:00.000Z", rating=n % 6)
        tracks.append(t)
    stamp = "2026-12-01T10:00:00.000Z"
    conversations = [{"id": f"conv-{n}", "title": f"Ideas for track {n}", "pinned": n == 1, "updated_at": stamp, "overrides": {},
                      "messages": [{"id": f"m-{n}-{k}", "role": ("user", "assistant")[k % 2], "timestamp": stamp,
                                    "content": f"Part {k} of the plan: a **{('warm', 'dark', 'bright')[k % 3]}** pad, 96 BPM, "
                                               "and a short `reverb` on the snare.\n\n- verse\n- chorus\n"}
                                   for k in range(6)]}
                     for n in range(1, 13)]
    http_json("POST", "http://127.0.0.1:8000/__control/state", {"tracks": tracks, "conversations": conversations})


class Window:
    """The application started with its inspector server, a driver attached once it has loaded."""

    def __init__(self, app, env, settle):
        self.inspector = free_port()
        self.proc = subprocess.Popen([app], env=dict(env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector}"),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.driver = None
        try:
            if not wait_for(lambda: port_open(self.inspector) or self.proc.poll() is not None, 30) or self.proc.poll() is not None:
                raise RuntimeError(f"the application ended early: {self.proc.stderr.read().decode(errors='replace')[-2000:]}")
            time.sleep(settle)
            self.memory_before_driver = memory_by_role(self.proc.pid)
            self.driver = Attached(self.inspector)
        except BaseException:
            self.close()
            raise

    def wait_nav(self):
        if not wait_for(lambda: self.driver.run(f"return document.querySelectorAll('{TABS}').length > 0"), 30, 0.2):
            raise RuntimeError("the navigation bar did not show")

    def switch(self, route, selector=None):
        """Clicks the element (by default the tab of `route`) and times it."""
        self.driver.run(SWITCH_PROBE, [route])
        element = self.driver.find(selector or f'{TABS}[href="{route}"]')
        if element is None:
            raise RuntimeError(f"nothing to click for {route}")
        self.driver.click(element)
        r = self.driver.run(SWITCH_WAIT, [SWITCH_QUIET_MS, SWITCH_LIMIT_MS], asynchronous=True, timeout=60)
        if not r["pressed"]:
            raise RuntimeError(f"the click on {route} reached no page")
        return r

    def close(self):
        if self.driver is not None:
            self.driver.close()
        stop(self.proc)


def returning_user(tools, env, settle):
    """Completes the set-up in the window's storage (a first run of the window)."""
    w = Window(tools["app"], env, settle)
    try:
        w.driver.run(RETURNING_USER)
    finally:
        w.close()


def bench_switching(tools, runs, env, settle):
    """Every tab of the navigation bar clicked in turn, `runs` + 1 times round; the first round
    is every page's first opening (its code not loaded yet). Beside it the floor: a click that
    changes one button's text, once per tab."""
    w = Window(tools["app"], env, settle)
    first, again, floor, detail = {}, {}, [], {}
    try:
        w.wait_nav()
        tabs = w.driver.run(TABS_SCRIPT)
        here = w.driver.run("return location.pathname;")
        order = tabs[tabs.index(here) + 1:] + tabs[:tabs.index(here) + 1] if here in tabs else tabs
        for round_no in range(runs + 1):
            for route in order:
                r = w.switch(route)
                if r["timed_out"]:
                    print(f"  {route}: still changing {SWITCH_LIMIT_MS} ms after the click", file=sys.stderr)
                (first if round_no == 0 else again).setdefault(route, []).append(r)
                path = w.driver.run(FLOOR_BUTTON)
                f = w.switch(path, "#bench-floor")
                floor.append(f["settled_ms"])
                print(f"  {'first' if round_no == 0 else f'run {round_no}'} {route}: content painted {r['settled_ms']:.0f} ms "
                      f"(first frame {r['first_ms'] or 0:.0f} ms, {r['engine_requests']} engine requests, "
                      f"{r['code_files']} code files); floor {f['settled_ms']:.0f} ms", file=sys.stderr)
    finally:
        w.close()
    floor_ms = median(floor)
    for route in order:
        rs = again.get(route, [])
        detail[route] = {
            "settled_ms": median(r["settled_ms"] for r in rs),
            "first_frame_ms": median(r["first_ms"] for r in rs),
            "settled_all_ms": [round(r["settled_ms"]) if r["settled_ms"] is not None else None for r in rs],
            "engine_requests": median(r["engine_requests"] for r in rs),
            "engine_done_ms": median(r["engine_done_ms"] for r in rs),
            "blocked_ms": median(r["blocked_ms"] for r in rs),
            "changes": median(r["changes"] for r in rs),
            "timed_out": sum(r["timed_out"] for r in rs),
            "first_open_ms": first[route][0]["settled_ms"],
            "first_open_code_files": first[route][0]["code_files"],
            "first_open_engine_requests": first[route][0]["engine_requests"],
            "example": min(rs, key=lambda r: abs((r["settled_ms"] or 0) - median(x["settled_ms"] for x in rs))) if rs else None,
            "ratio_to_floor": median(r["settled_ms"] for r in rs) / floor_ms if floor_ms else None,
        }
    slowest = max(detail, key=lambda k: detail[k]["settled_ms"] or 0) if detail else None
    return {"tabs": order, "pages": detail, "floor_ms": floor_ms, "floor_all_ms": [round(v) for v in floor if v is not None],
            "slowest": slowest}


CHAT_END = "END-OF-SESSION-REPLY"
WAVEFORMS = 8
WAVEFORM_SECONDS = 180


def chat_reply_chunks():
    """A reply of about 4 KB of Markdown, in 100 events."""
    parts = []
    for i in range(1, 9):
        parts += [f"## Part {i}", "", f"The **hook** of part {i} on a *minor* chord, `{90 + i} BPM`.", "",
                  "- kick on one and three", "- snare with a plate", "", "```text", f"tempo: {90 + i}", "```", ""]
    text = "\n".join(parts) + f"\nThat is the plan. {CHAT_END}"
    size = -(-len(text) // 100)
    return [f"event: chunk\ndata: {json.dumps({'delta': text[i:i + size]})}\n\n" for i in range(0, len(text), size)]


def stream_chat_reply(w, control):
    control("chat", {"chunks": chat_reply_chunks(), "delayMs": 10})
    field = w.driver.find('textarea[aria-label="Message input"]')
    if field is None:
        return "the Chat page has no message input"
    w.driver.type(field, "Plan the next track, please\ue007")
    done = wait_for(lambda: w.driver.run(
        "const log = document.querySelector('[aria-label=\"Chat messages\"]');"
        "return !!log && log.textContent.includes(arguments[0]) && !!document.querySelector('button[aria-label=\"Send message\"]');",
        [CHAT_END]), 60, 0.2)
    return "a 4 KB reply streamed in 100 events" if done else "the streamed reply did not finish"


# Types the studio's description, clicks Generate, waits for `count` new waveforms with their bars.
STUDIO_GENERATE = r"""
const [count, done] = [arguments[0], arguments[arguments.length - 1]];
(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const known = new Set(document.querySelectorAll('[aria-label="Audio waveform"]'));
  const area = document.querySelector('textarea[placeholder^="Describe the style"]');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, 'session benchmark');
  area.dispatchEvent(new Event('input', { bubbles: true }));
  let button;
  for (let i = 0; !(button = document.querySelector('button[aria-label="Generate music"]:not([disabled])')); i++) {
    if (i > 500) throw new Error('Generate stayed disabled');
    await sleep(20);
  }
  button.click();
  const drawn = () => [...document.querySelectorAll('[aria-label="Audio waveform"]')].filter((w) => !known.has(w) && w.dataset.bars && w.dataset.bars !== '0');
  for (let i = 0; count > 0 && drawn().length < count; i++) {
    if (i > 9000) throw new Error(`${drawn().length} of ${count} waveforms drawn`);
    await sleep(20);
  }
  return drawn().length;
})().then(done, (e) => done({ error: String(e) }));
"""


def draw_waveforms(w, control):
    if w.driver.find('button[aria-label="Generate music"]') is None:
        return "the Studio page has no Generate button: no waveforms drawn"
    ids = [f"wave-{k}" for k in range(1, WAVEFORMS + 1)]
    state = http_json("GET", "http://127.0.0.1:8000/__control/state")
    paths = {i: f"{PREFIX}/tracks/{i}/audio" for i in ids}
    control("state", {"tracks": state["tracks"] + [{"id": i, "title": i, "audio_url": paths[i], "duration_seconds": WAVEFORM_SECONDS}
                                                    for i in ids],
                      "audio_files": {i: {"seconds": WAVEFORM_SECONDS} for i in ids}})
    control("jobs", {"statuses": ["queued", "completed"],
                     "result": {"variants": [{"id": i, "audio_url": paths[i], "duration_seconds": WAVEFORM_SECONDS} for i in ids]}})
    r = w.driver.run(STUDIO_GENERATE, [WAVEFORMS], asynchronous=True, timeout=300)
    if isinstance(r, dict):
        return f"the waveforms were not drawn: {r['error']}"
    # Then a job that stays running, polled while the studio is shown and never after.
    control("jobs", {"statuses": ["queued"] + ["running"] * 1000})
    r2 = w.driver.run(STUDIO_GENERATE, [0], asynchronous=True, timeout=60)
    job = "" if not isinstance(r2, dict) else f"; the running job was not queued: {r2['error']}"
    return f"{r} waveforms drawn from {WAVEFORM_SECONDS // 60}-minute 48 kHz stereo WAVs, then a job left running{job}"


def endpoint(entry):
    """A request's method and path, ids replaced by *."""
    path = entry["path"]
    if path.startswith(PREFIX + "/"):
        path = PREFIX + "/" + "/".join("*" if any(ch.isdigit() for ch in seg) else seg for seg in path[len(PREFIX) + 1:].split("/"))
    return f"{entry['method']} {path}"


def poll_check(windows):
    """windows: [(page, [endpoints requested while the page stood idle])] in visit order. A page's
    polls are what it requested while idle, beyond what every page's window holds (the layout's
    health check); a poll of a page seen in a later window of another page that does not
    request it itself is a poll from a page not shown."""
    keys = [set(k) for _, k in windows]
    everywhere = set.intersection(*keys) if keys else set()
    own = {}
    for page, k in windows:
        own.setdefault(page, set()).update(set(k) - everywhere - {"GET /health", f"GET {PREFIX}/health"})
    strays = []
    for j, (page, k) in enumerate(windows):
        for i in range(j):
            left = windows[i][0]
            if left == page:
                continue
            for key in sorted((set(k) & own[left]) - own[page]):
                strays.append({"poll": key, "of": left, "while_shown": page})
    unique = {(s["poll"], s["of"], s["while_shown"]): s for s in strays}
    return {"polls": {p: sorted(v) for p, v in own.items()}, "everywhere": sorted(everywhere), "strays": list(unique.values())}


def bench_session(tools, env, settle, idle):
    """Start-up, then every page opened in the navigation's order with the Chat page's reply
    streamed and the studio's waveforms drawn, each page left standing `idle` seconds; the
    memory after it against right after start-up, and the request log's polls by page."""
    control = lambda name, body: http_json("POST", f"http://127.0.0.1:8000/__control/{name}", body)
    w = Window(tools["app"], env, settle)
    out = {}
    try:
        w.wait_nav()
        time.sleep(1)
        out["memory_start"] = memory_by_role(w.proc.pid)
        out["memory_start_before_driver"] = w.memory_before_driver
        tabs = w.driver.run(TABS_SCRIPT)
        here = w.driver.run("return location.pathname;")
        visits = [here] + [t for t in tabs if t != here] + [here]
        http_json("DELETE", "http://127.0.0.1:8000/__control/requests")
        count = lambda: len(http_json("GET", "http://127.0.0.1:8000/__control/requests"))
        windows, done = [], {}
        for i, route in enumerate(visits):
            if i > 0:
                w.switch(route)
            action = None
            if route == "/chat" and route not in done:
                action = done[route] = stream_chat_reply(w, control)
            elif route == "/studio" and route not in done:
                action = done[route] = draw_waveforms(w, control)
            start = count()
            time.sleep(idle)
            windows.append((route, start, count()))
            print(f"  session {route}: {action or 'opened'}; idle {idle:.0f} s", file=sys.stderr)
        time.sleep(2)
        out["memory_end"] = memory_by_role(w.proc.pid)
        log = http_json("GET", "http://127.0.0.1:8000/__control/requests")
    finally:
        w.close()
    out["pages"] = visits
    out["actions"] = done
    out["idle_s"] = idle
    out["requests"] = len(log)
    out["polls"] = poll_check([(page, [endpoint(e) for e in log[a:b]]) for page, a, b in windows])
    return out


def bench_pages(tools, runs, settle, idle):
    work, env = private_home("plovex-bench-pages-")
    try:
        http_json("POST", "http://127.0.0.1:8000/__control/reset", {})
        seed_engine_state()
        returning_user(tools, env, settle)
        out = {"switching": bench_switching(tools, runs, env, settle)}
        out["session"] = bench_session(tools, env, settle, idle)
        return out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def ci_time():
    """The test command's time on two cores as docs/testing.md records it last (the row "in
    total" of its last section on 2 cores): a run of its own, too long to repeat here."""
    path = ROOT / "docs/testing.md"
    if not path.exists():
        return None
    section = False
    newest = None
    for line in path.read_text().splitlines():
        if line.startswith("#"):
            section = bool(re.search(r"2 cores|two cores", line, re.I))
        elif section and line.startswith("|") and "total" in line:
            cells = [c.strip(" *") for c in line.strip("|").split("|")]
            newest = f"{cells[-1]} ({cells[0]}, the last column of its table)"
    return newest


def executable_size(tools):
    """The stripped executables (a copy each) and the interface table inside the application."""
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("app", "bare"):
            if tools.get(name):
                target = Path(tmp) / name
                subprocess.run(["strip", "--strip-all", "-o", str(target), tools[name]], check=True)
                out[name] = {"bytes": os.path.getsize(tools[name]), "stripped_bytes": target.stat().st_size}
    return out


def bench_chat_stream(tools, runs, ui_dir, with_chromium):
    """bench/chat_stream.mjs on the application of this build, against the runner's fake engine,
    and (unless --no-chromium) in Chromium on the same built interface."""
    subjects = "window,chromium" if with_chromium and shutil.which("chromium") else "window"
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "chat.json"
        env = dict(os.environ, PLOVEX_APP=tools["app"], PLOVEX_E2E_ARTIFACTS=str(Path(tmp) / "artifacts"))
        proc = subprocess.run(["node", str(ROOT / "bench/chat_stream.mjs"), "--runs", str(runs), "--json", str(out),
                               "--subjects", subjects, "--ui-dir", str(ui_dir)],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if proc.returncode != 0 or not out.exists():
            return {"error": proc.stderr[-2000:]}
        return json.loads(out.read_text())



# ---------------------------------------------------------------------------- report


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem = int(line.split()[1]) * 1024
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True).stdout.strip()
    chromium = subprocess.run(["chromium", "--version"], capture_output=True, text=True).stdout.strip() if shutil.which("chromium") else ""
    return {"nproc": os.cpu_count(), "load_average": os.getloadavg()[0], "memory_gib": round(mem / 2**30, 1), "cpu": cpu, "kernel": platform.release(),
            "webkitgtk": webkit, "chromium": chromium.splitlines()[-1] if chromium else "",
            "compositing": "off (WEBKIT_DISABLE_COMPOSITING_MODE=1)" if os.environ.get("WEBKIT_DISABLE_COMPOSITING_MODE") else "default"}


def fmt_ms(v):
    return "-" if v is None else f"{v:.0f} ms" if v >= 10 else f"{v:.2f} ms"


def fmt_us(v):
    return "-" if v is None else f"{v:.1f} µs"


def fmt_mib(v):
    return "-" if v is None else f"{v / MIB:.1f} MiB"


def fmt_kib(v):
    return "-" if v is None else f"{v / 1024:.1f} KiB"


def ratio(a, b):
    return f"{a / b:.2f}×" if a is not None and b else "-"


def start_split(res):
    """The scripts the application's start page loaded in the window, against what it needs."""
    w, app = res.get("weight"), res.get("windows", {}).get("app")
    if not w or not app or not app.get("loaded"):
        return None
    loaded = [k for k in app["loaded"] if k.endswith(".js")]
    outside = sorted(set(loaded) - set(w["start_keys"]) - set(w.get("start_lazy_keys", [])))
    own = w["start_scripts"] + len(w.get("start_lazy_keys", []))
    return {"loaded": len(loaded), "outside": outside, "ratio": len(loaded) / max(1, own)}


def report(res):
    lines = []
    m = res["machine"]
    lines.append(f"machine: {m['nproc']} cores, {m['memory_gib']} GiB, {m['cpu']}; load average {m['load_average']:.1f} at start; "
                 f"WebKitGTK {m['webkitgtk']}; {m['chromium']}; compositing {m['compositing']}")
    if "weight" in res:
        w = res["weight"]
        lines += ["", "interface weight",
                  f"  table: {w['files']} files, {fmt_kib(w['table_bytes'])} -> {fmt_kib(w['table_compressed_bytes'])} compressed "
                  f"({ratio(w['table_compressed_bytes'], w['table_bytes'])} of raw); scripts {w['table_scripts']} files, "
                  f"{fmt_kib(w['table_scripts_compressed_bytes'])} compressed",
                  f"  start page scripts (the entry, the layout and error page, \"/\" and \"/chat\"): {w['start_scripts']} files, {fmt_kib(w['start_scripts_bytes'])} -> "
                  f"{fmt_kib(w['start_scripts_compressed_bytes'])} compressed "
                  f"({ratio(w['start_scripts_compressed_bytes'], w['table_scripts_compressed_bytes'])} of all scripts); "
                  f"its styles {fmt_kib(w['start_styles_compressed_bytes'])} compressed",
                  f"  loaded on first use by the start page's own code: {len(w['start_lazy_keys'])} files, "
                  f"{fmt_kib(w['start_lazy_compressed_bytes'])} compressed"]
        split = start_split(res)
        if split:
            lines.append(f"  loaded by the start page in the window: {split['loaded']} scripts, "
                         f"{split['ratio']:.2f}× its own (at start and on first use); from other pages: {', '.join(split['outside']) or 'none'}")
        for route, r in w["routes"].items():
            if not r["in_start"]:
                lines.append(f"  first opening of {route:10} adds {len(r['extra']):2} files, {fmt_kib(r['extra_compressed_bytes'])} compressed")
        if w["largest"]:
            lines.append(f"  largest file: {w['largest']['key']} {fmt_kib(w['largest']['bytes'])} "
                         f"({fmt_kib(w['largest']['compressed_bytes'])} compressed)")
    if "assets" in res:
        a = res["assets"]
        d, c = a["decompress"], a["cached"]
        lines += ["", f"asset serving ({d['requests']} requests per run, every file of the table)",
                  f"  {'':24}{'decompress':>14}{'cached':>14}{'ratio':>9}",
                  f"  {'all files p50':24}{fmt_us(d['all_p50_us']):>14}{fmt_us(c['all_p50_us']):>14}{ratio(d['all_p50_us'], c['all_p50_us']):>9}",
                  f"  {'all files p99':24}{fmt_us(d['all_p99_us']):>14}{fmt_us(c['all_p99_us']):>14}{ratio(d['all_p99_us'], c['all_p99_us']):>9}",
                  f"  {'largest p50':24}{fmt_us(d['largest_p50_us']):>14}{fmt_us(c['largest_p50_us']):>14}{ratio(d['largest_p50_us'], c['largest_p50_us']):>9}",
                  f"  {'largest p99':24}{fmt_us(d['largest_p99_us']):>14}{fmt_us(c['largest_p99_us']):>14}{ratio(d['largest_p99_us'], c['largest_p99_us']):>9}",
                  f"  {'largest p50, CPU time':24}{fmt_us(d['largest_cpu_p50_us']):>14}{fmt_us(c['largest_cpu_p50_us']):>14}{ratio(d['largest_cpu_p50_us'], c['largest_cpu_p50_us']):>9}",
                  f"  {'largest p99, CPU time':24}{fmt_us(d['largest_cpu_p99_us']):>14}{fmt_us(c['largest_cpu_p99_us']):>14}{ratio(d['largest_cpu_p99_us'], c['largest_cpu_p99_us']):>9}",
                  f"  {'heap kept before serving':24}{fmt_kib(d['heap_retained_bytes']):>14}{fmt_kib(c['heap_retained_bytes']):>14}",
                  f"  {'heap kept after serving':24}{fmt_kib(d['heap_after_serving_bytes']):>14}{fmt_kib(c['heap_after_serving_bytes']):>14}",
                  f"  {'RSS growth':24}{fmt_kib(d['rss_growth_bytes']):>14}{fmt_kib(c['rss_growth_bytes']):>14}",
                  f"  (largest: {d['largest_key']}, {fmt_kib(d['largest_bytes'])})"]
    if "windows" in res:
        w = res["windows"]
        names = [n for n in ("app", "app_no_engine", "bare", "bare_baseline", "chromium") if n in w]
        lines += ["", f"start-up, exec -> first contentful paint (median of {res['runs']} runs; ratio: median of each round's; engine: {w['engine']})"]
        for n in names:
            lines.append(f"  {n:13} first paint {fmt_ms(w[n]['fcp_ms']):>9}  ({w[n]['fcp_ratio_to_bare']:.2f}× bare)"
                         f"   navigation start {fmt_ms(w[n]['origin_ms']):>8}   DOMContentLoaded {fmt_ms(w[n]['dcl_ms']):>8}"
                         f"   first paint after navigation start {fmt_ms(w[n]['fcp_after_nav_ms']):>7}"
                         f"   runs {w[n]['fcp_all_ms']}, after navigation start {w[n]['fcp_after_nav_all_ms']}")
        if "bare_baseline" in w:
            lines.append("  (bare_baseline: the bare window serving the interface built before its HTML drew the start-up view)")
        lines += ["", "memory after load (median RSS / PSS)"]
        for n in ("app", "bare"):
            if n not in w:
                continue
            mem = w[n]["memory"]
            parts = [f"{role} {fmt_mib(mem[role]['rss'])} / {fmt_mib(mem[role]['pss'])}" for role in ("host", "web", "network") if mem.get(role)]
            lines.append(f"  {n:10} " + "   ".join(parts))
        if "app" in w and w["app"]["memory"].get("host") and w["bare"]["memory"].get("host"):
            ah, bh = w["app"]["memory"]["host"], w["bare"]["memory"]["host"]
            lines.append(f"  host beyond the bare window: RSS {fmt_mib(ah['rss'] - bh['rss'])} ({ratio(ah['rss'], bh['rss'])}), "
                         f"PSS {fmt_mib(ah['pss'] - bh['pss'])}")
        lines += ["", "command round trips from the page (median of runs; per-call times have WebKit's 1 ms resolution)"]
        for n in ("app", "bare"):
            rt = w.get(n, {}).get("round_trips")
            if w.get(n, {}).get("round_trip_error"):
                lines.append(f"  {n}: failed: {w[n]['round_trip_error']}")
            if not rt:
                continue
            for cmd, v in rt.items():
                if cmd == "concurrent50":
                    lines.append(f"  {n:6} 50 concurrent {'':8} each p50 {fmt_ms(v['p50_ms'])}  p99 {fmt_ms(v['p99_ms'])}  whole batch {fmt_ms(v['batch_ms'])}")
                else:
                    label = {"echo": "echo, inline (floor)", "echo_thread": "echo, new thread"}.get(cmd, cmd)
                    lines.append(f"  {n:6} {label:22} p50 {fmt_ms(v['p50_ms'])}  p90 {fmt_ms(v['p90_ms'])}  p99 {fmt_ms(v['p99_ms'])}  mean {fmt_ms(v['mean_ms'])}")
        app_rt, bare_rt = (w.get(n, {}).get("round_trips") or {} for n in ("app", "bare"))
        if app_rt.get("get_backend_url") and bare_rt.get("echo_thread"):
            lines.append(f"  get_backend_url against an echo from a new thread (mean): "
                         f"{ratio(app_rt['get_backend_url']['mean_ms'], bare_rt['echo_thread']['mean_ms'])}")
    if "waveform" in res:
        wf = res["waveform"]
        lines += ["", f"studio waveform in the application's window (median of {res['runs']} runs; ratio: median of each run's)"]
        if "skipped" in wf:
            lines.append(f"  skipped: {wf['skipped']}")
        for seconds, v in ((k, v) for k, v in wf.items() if k != "skipped"):
            minutes = int(seconds) // 60
            lines.append(f"  {minutes:2} min ({v['bytes'] / MIB:.0f} MiB WAV)  arrival -> drawn {fmt_ms(v['drawn_ms']):>9}"
                         f"   decode alone {fmt_ms(v['decode_ms']):>9}   ({v['ratio_to_decode']:.2f}× decode)"
                         f"   arrival -> decoded {fmt_ms(v['floor_from_arrival_ms'])}"
                         f"   longest main-thread block {fmt_ms(v['blocked_max_ms'])} (decode alone: {fmt_ms(v['floor_blocked_max_ms'])})"
                         f"   runs {v['drawn_all_ms']} / {v['decode_all_ms']}")
    if "pages" in res:
        sw, se = res["pages"]["switching"], res["pages"]["session"]
        lines += ["", f"page switching: press on a tab -> the page's content painted (last change, {SWITCH_QUIET_MS} ms still), "
                      f"median of {res['runs']} rounds; floor: a click changing one button's text, {fmt_ms(sw['floor_ms'])}"]
        for route, v in sw["pages"].items():
            lines.append(f"  {route:10} {fmt_ms(v['settled_ms']):>8} ({v['ratio_to_floor']:.1f}× floor)   first frame {fmt_ms(v['first_frame_ms']):>7}"
                         f"   main thread busy {fmt_ms(v['blocked_ms'])}"
                         f"   engine requests {v['engine_requests']:.0f}, answered by {fmt_ms(v['engine_done_ms'])}"
                         f"   first opening {fmt_ms(v['first_open_ms'])} ({v['first_open_code_files']} code files)   runs {v['settled_all_ms']}")
        # Where the time went, for the slowest page and every page at or over 100 ms.
        for route, v in sw["pages"].items():
            if route != sw["slowest"] and (v["settled_ms"] or 0) < 100:
                continue
            ex = v["example"]
            lines.append(f"  {'slowest ' if route == sw['slowest'] else ''}{route}, its run nearest the median (ms from the press): "
                         f"engine requests (path, sent, answered) {ex['engine']}; document changes (at, painted) {ex['timeline']}; "
                         f"main thread busy (from, for) {ex['blocks']}")
        ms, me = se["memory_start"], se["memory_end"]
        lines += ["", f"memory after a session of use ({' '.join(se['pages'])}; each page idle {se['idle_s']:.0f} s)"]
        for route, action in se["actions"].items():
            lines.append(f"  {route}: {action}")
        for role in ("host", "web", "network"):
            if ms.get(role) and me.get(role):
                lines.append(f"  {role:8} RSS {fmt_mib(ms[role]['rss'])} -> {fmt_mib(me[role]['rss'])} (+{fmt_mib(me[role]['rss'] - ms[role]['rss'])}, "
                             f"{ratio(me[role]['rss'], ms[role]['rss'])})   PSS {fmt_mib(ms[role]['pss'])} -> {fmt_mib(me[role]['pss'])}")
        polls = se["polls"]
        lines.append("  polls by page (requests while it stood idle): " +
                     "; ".join(f"{p} {', '.join(v) or 'none'}" for p, v in polls["polls"].items()))
        lines.append(f"  polls from a page not shown: {len(polls['strays'])}" +
                     "".join(f"\n    {x['poll']} of {x['of']} while {x['while_shown']} was shown" for x in polls["strays"]))
    if "size" in res:
        sz = res["size"]
        table = res.get("weight", {}).get("table_compressed_bytes")
        app, bare = sz.get("app"), sz.get("bare")
        if app:
            floor = bare["stripped_bytes"] + table if bare and table else None
            lines += ["", "executable size",
                      f"  plovex-studio stripped {app['stripped_bytes'] / 1e6:.2f} MB ({fmt_mib(app['stripped_bytes'])}; "
                      f"{app['bytes'] / 1e6:.2f} MB unstripped)"
                      + (f"; floor, the bare window stripped + the compressed table: {floor / 1e6:.2f} MB, {ratio(app['stripped_bytes'], floor)}" if floor else "")]
    if "chat" in res:
        c = res["chat"]
        lines += ["", "the chat's streamed replies (bench/chat_stream.mjs in this run; the turn: from Enter to the whole reply shown)"]
        if "error" in c:
            lines.append(f"  failed: {c['error']}")
        for subject, replies in c.get("subjects", {}).items():
            for name, r in replies.items():
                m_ = r["median"]
                lines.append(f"  {subject}, {name}: {r['chars']} characters in {r['chunks']} chunks, {r['delayMs']} ms apart; median of {len(r['runs'])} runs")
                lines.append(f"    main-thread time for the turn {fmt_ms(m_['cpuMs'])} = {m_['ratio']:.1f}× one conversion of the whole reply ({fmt_ms(m_['conversionMs'])})")
                lines.append(f"    longest main-thread block {fmt_ms(m_['longestBlockMs'])}; longest frame {fmt_ms(m_['longestFrameMs'])} "
                             f"({m_['longestFrameMs'] / 16.7:.1f}× a 60 Hz frame); longest script work in a frame {fmt_ms(m_['longestFrameWorkMs'])}")
                lines.append(f"    last chunk -> final render {fmt_ms(m_['lastChunkToRenderMs'])} ({m_['lastChunkToRenderMs'] / 16.7:.1f}× a frame)"
                             f"   runs: time {[round(x['cpuMs']) for x in r['runs']]}, block {[round(x['longestBlockMs']) for x in r['runs']]}, "
                             f"final render {[round(x['lastChunkToRenderMs']) for x in r['runs']]}")
                lines.append(f"    frames drawn {m_['frames']:.0f}, 95th percentile of frames {fmt_ms(m_['p95FrameMs'])}")
                if "against" in r:
                    q = r["medianRatio"]
                    lines.append(f"    against {r['against']}, run by run (median of the ratios): main-thread time {q['cpuMs']:.2f}×, "
                                 f"longest block {q['longestBlockMs']:.2f}×, frames drawn {q['frames']:.2f}×, "
                                 f"95th percentile of frames {q['p95FrameMs']:.2f}×")
    lines += ["", f"CI time on 2 cores (not measured here; docs/testing.md): {res.get('ci') or 'not recorded'}"]
    goals = res.get("goals")
    if goals:
        lines += ["", "goals"]
        for g in goals:
            lines.append(f"  [{'met' if g['met'] else 'NOT met' if g['met'] is not None else 'n/a'}] {g['goal']}: {g['measured']}")
    return "\n".join(lines)


def goals(res):
    out = []
    w = res.get("windows", {})
    app, bare = w.get("app"), w.get("bare")

    def goal(text, measured, met):
        out.append({"goal": text, "measured": measured, "met": met})

    if app and bare:
        r = app["fcp_ratio_to_bare"]
        goal("start-up to first paint within 1.10 × the bare window's", f"{r:.2f}× (median of each round's ratio)", r <= 1.10)
        nav = app["fcp_after_nav_ms"]
        goal("first paint at most 60 ms after navigation start in the application's window",
             f"{nav:.0f} ms (median; {nav / 60:.2f}× the goal)", nav <= 60)
        before = w.get("bare_baseline")
        if before:
            goal("first paint after navigation start: the application below the bare window serving the files of before",
                 f"{nav:.0f} ms against {before['fcp_after_nav_ms']:.0f} ms ({nav / before['fcp_after_nav_ms']:.2f}×)",
                 nav < before["fcp_after_nav_ms"])
        ah, bh = app["memory"].get("host"), bare["memory"].get("host")
        if ah and bh:
            extra = (ah["rss"] - bh["rss"]) / MIB
            goal("host memory beyond the bare window's at most 15 MiB", f"{extra:.1f} MiB RSS", extra <= 15)
        rt = (app.get("round_trips") or {}).get("get_backend_url")
        if rt:
            goal("get_backend_url round trip p50 ≤ 1 ms, p90 ≤ 2 ms",
                 f"p50 {rt['p50_ms']:.0f} ms, p90 {rt['p90_ms']:.0f} ms (mean {rt['mean_ms']:.2f} ms)",
                 rt["p50_ms"] <= 1 and rt["p90_ms"] <= 2)
    for seconds, v in ((k, v) for k, v in res.get("waveform", {}).items() if k != "skipped"):
        minutes = int(seconds) // 60
        goal(f"{minutes}-minute waveform drawn within 1.3 × the decode alone",
             f"{v['ratio_to_decode']:.2f}× ({v['drawn_ms']:.0f} ms vs {v['decode_ms']:.0f} ms)", v["ratio_to_decode"] <= 1.3)
        goal(f"{minutes}-minute waveform: main thread never blocked more than 50 ms",
             f"longest {v['blocked_max_ms']:.0f} ms (while the same audio decodes alone: {v['floor_blocked_max_ms']:.0f} ms)",
             v["blocked_max_ms"] <= 50)
        if v["floor_blocked_max_ms"]:
            r = v["blocked_max_ms"] / v["floor_blocked_max_ms"]
            goal(f"{minutes}-minute waveform: longest main-thread block at most 1.1 × that of decoding alone",
                 f"{r:.2f}× ({v['blocked_max_ms']:.0f} ms vs {v['floor_blocked_max_ms']:.0f} ms, the largest of the runs)", r <= 1.1)
    a = res.get("assets")
    if a:
        p99 = a["decompress"]["largest_p99_us"]
        cpu = a["decompress"]["largest_cpu_p99_us"]
        goal("largest asset served in under 1 ms at p99 (as served: decompressed per request)",
             f"{p99:.0f} µs wall clock, {cpu:.0f} µs CPU time", p99 < 1000)
    split = start_split(res)
    if split:
        goal("pages split by route: the start page loads no other page's scripts",
             f"{split['loaded']} scripts loaded, from other pages: {', '.join(split['outside']) or 'none'}", not split["outside"])
    if "pages" in res:
        sw, se = res["pages"]["switching"], res["pages"]["session"]
        worst = sw["pages"].get(sw["slowest"]) if sw["slowest"] else None
        if worst:
            over = [r for r, v in sw["pages"].items() if (v["settled_ms"] or 0) >= 100]
            goal("page switching under 100 ms at the median, every tab",
                 f"slowest {sw['slowest']} {worst['settled_ms']:.0f} ms ({worst['ratio_to_floor']:.1f}× the floor); "
                 f"at or over 100 ms: {', '.join(over) or 'none'}", not over)
        lib = sw["pages"].get("/library")
        if lib and lib["settled_ms"] is not None:
            goal("page switching to the Library under 100 ms at the median",
                 f"{lib['settled_ms']:.0f} ms ({lib['settled_ms'] / 100:.2f}× the goal, {lib['ratio_to_floor']:.1f}× the floor)",
                 lib["settled_ms"] < 100)
        hs, he = se["memory_start"].get("host"), se["memory_end"].get("host")
        if hs and he:
            grown = (he["rss"] - hs["rss"]) / MIB
            goal("host grows by at most 5 MiB over a session of use", f"{grown:+.1f} MiB RSS", grown <= 5)
        strays = se["polls"]["strays"]
        goal("no poll from a page that is not shown", f"{len(strays)} in the request log", not strays)
        if any("no waveforms" in a or "not drawn" in a for a in se["actions"].values()):
            goal("the session draws 8 waveforms", se["actions"].get("/studio", "the Studio page was not visited"), False)
    for subject, replies in res.get("chat", {}).get("subjects", {}).items():
        for name, r in replies.items():
            runs, m_ = r["runs"], r["median"]
            what = f"chat stream ({subject}), {name}"
            if name == "sections":
                longest = max(x["longestFrameMs"] for x in runs)
                goal(f"{what}: no frame over 50 ms", f"longest {longest:.0f} ms over {len(runs)} runs "
                     f"(median {m_['longestFrameMs']:.0f} ms; {longest / 50:.2f}× the goal)", longest <= 50)
            else:
                longest = max(x["longestBlockMs"] for x in runs)
                goal(f"{what}: no main-thread block over 50 ms while streaming",
                     f"longest {longest:.0f} ms over {len(runs)} runs ({longest / 50:.2f}× the goal)", longest <= 50)
                goal(f"{what}: main-thread time for the turn at most 3× one conversion of the final text",
                     f"{m_['ratio']:.2f}× ({m_['cpuMs']:.0f} ms against {m_['conversionMs']:.0f} ms, median; {m_['ratio'] / 3:.2f}× the goal)",
                     m_["ratio"] <= 3)
            if "against" in r:
                q = r["medianRatio"]
                goal(f"{what}: main-thread time for the turn within 1.2× that of {r['against']} (median of each run's ratio)",
                     f"{q['cpuMs']:.2f}× (longest block {q['longestBlockMs']:.2f}×, frames drawn {q['frames']:.2f}×)", q["cpuMs"] <= 1.2)
            goal(f"{what}: final render within 16 ms of the last chunk",
                 f"median {m_['lastChunkToRenderMs']:.0f} ms ({m_['lastChunkToRenderMs'] / 16:.2f}× the goal)", m_["lastChunkToRenderMs"] <= 16)
    ci = res.get("ci")
    minutes = re.search(r"([\d.]+) min", ci or "")
    if minutes:
        goal("the test command on 2 cores under 45 minutes", f"{ci}, as docs/testing.md records it: measured apart, not in this run",
             float(minutes.group(1)) < 45)
    app_size = res.get("size", {}).get("app")
    if app_size:
        goal("stripped executable at most 10 MB", f"{app_size['stripped_bytes'] / 1e6:.2f} MB", app_size["stripped_bytes"] <= 10e6)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the CMake build tree")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=300, help="asset serving: passes over the table per run")
    ap.add_argument("--settle", type=float, default=3.0, help="seconds after exec before memory is read")
    ap.add_argument("--only", default="weight,assets,windows,waveform,pages,size,chat")
    ap.add_argument("--idle", type=float, default=12.0,
                    help="session: seconds each page stands idle (longer than the longest poll interval, 10 s)")
    ap.add_argument("--no-chromium", action="store_true")
    ap.add_argument("--baseline-ui", help="start-up: also the bare window serving this built interface (the files of before)")
    ap.add_argument("--json", help="also write the results here")
    args = ap.parse_args()

    build = Path(args.build).resolve()
    tools = {"assets": build / "bench/plovex-bench-assets", "bare": build / "bench/plovex-bench-bare-window"}
    app = next((p for p in sorted(build.glob("apps/**/plovex-studio")) if p.is_file()), None)
    tools["app"] = str(app) if app and os.access(app, os.X_OK) else None
    ui_dir = build / "apps/studio/interface/interface-build"
    for key in ("assets", "bare"):
        if not tools[key].exists():
            sys.exit(f"missing {tools[key]}: build the tree first (bench/run.sh does)")
        tools[key] = str(tools[key])

    only = set(args.only.split(","))
    res = {"machine": machine(), "runs": args.runs, "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}
    if "weight" in only:
        print("interface weight ...", file=sys.stderr)
        res["weight"] = bench_weight(tools, ui_dir)
    if "assets" in only:
        print("asset serving ...", file=sys.stderr)
        res["assets"] = bench_assets(tools, args.runs, args.rounds)
    if "windows" in only:
        if not tools["app"]:
            print("the application is not built: start-up, memory and round trips are measured for the others only", file=sys.stderr)
        engine = Engine()
        try:
            print("start-up, memory and round trips ...", file=sys.stderr)
            res["windows"] = bench_windows(tools, ui_dir, args.runs, args.settle, not args.no_chromium, engine, args.baseline_ui)
        finally:
            engine.stop()
    if "waveform" in only:
        if not tools["app"]:
            print("the application is not built: no waveform benchmark", file=sys.stderr)
        else:
            engine = Engine()
            try:
                print("studio waveform ...", file=sys.stderr)
                res["waveform"] = bench_waveform(tools, args.runs, engine)
            finally:
                engine.stop()
    if "size" in only:
        res["size"] = executable_size(tools)
    if tools["app"] and only & {"pages", "chat"}:
        engine = Engine()
        try:
            if engine.foreign and "pages" in only:
                print("something else listens on 127.0.0.1:8000: no page switching or session (they need the fake engine)", file=sys.stderr)
            elif "pages" in only:
                print("page switching and a session of use ...", file=sys.stderr)
                res["pages"] = bench_pages(tools, args.runs, args.settle, args.idle)
            if "chat" in only:
                print("the chat's streamed reply ...", file=sys.stderr)
                http_json("POST", "http://127.0.0.1:8000/__control/reset", {})
                res["chat"] = bench_chat_stream(tools, args.runs, ui_dir, not args.no_chromium)
        finally:
            engine.stop()
    res["ci"] = ci_time()
    res["goals"] = goals(res)
    print(report(res))
    if args.json:
        Path(args.json).write_text(json.dumps(res, indent=2))


if __name__ == "__main__":
    main()
