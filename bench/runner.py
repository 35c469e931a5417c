#!/usr/bin/env python3
"""Benchmarks of Plovex Studio, side by side with what bounds them. Run through bench/run.sh.

Measures in one run (medians of several runs; ratios within the run are what count):
  weight    compressed size of the file table and of the start page's scripts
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


def bench_weight(tools, ui_dir):
    table = json.loads(subprocess.run([tools["assets"], "--table"], check=True, capture_output=True, text=True).stdout)
    by_key = {f["key"]: f for f in table}
    scripts, styles = start_page_scripts(ui_dir)

    def total(keys, field):
        return sum(by_key[k][field] for k in keys if k in by_key)

    return {
        "files": len(table),
        "table_bytes": sum(f["bytes"] for f in table),
        "table_compressed_bytes": sum(f["compressed_bytes"] for f in table),
        "start_scripts": len(scripts),
        "start_scripts_bytes": total(scripts, "bytes"),
        "start_scripts_compressed_bytes": total(scripts, "compressed_bytes"),
        "start_styles_compressed_bytes": total(styles, "compressed_bytes"),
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
return {origin: performance.timeOrigin, fcp: fcp ? fcp.startTime : null,
        dcl: nav ? nav.domContentLoadedEventEnd : null, url: location.href};
"""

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

    def run(self, script, args=(), asynchronous=False, timeout=60):
        kind = "async" if asynchronous else "sync"
        return http_json("POST", f"{self.base}/session/{self.session}/execute/{kind}",
                         {"script": script, "args": list(args)}, timeout=timeout)["value"]

    def close(self):
        # Ending the session would close the window; the runner ends the window itself.
        stop(self.driver)


def run_webkit_window(argv, env, settle, round_trips=None):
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
        result = {"fcp_ms": paint["origin"] + paint["fcp"] - t0, "origin_ms": paint["origin"] - t0,
                  "dcl_ms": paint["origin"] + paint["dcl"] - t0 if paint.get("dcl") is not None else None,
                  "memory": memory}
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


def run_chromium(chromium, url, profile, env):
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
        return {"fcp_ms": v["origin"] + v["fcp"] - cdp.t0, "origin_ms": v["origin"] - cdp.t0,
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


def bench_windows(tools, ui_dir, runs, settle, with_chromium, engine):
    work = Path(tempfile.mkdtemp(prefix="plovex-bench-"))
    env = dict(os.environ)
    # The windows keep their data (local storage, caches) in a folder of this run alone.
    for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config")):
        env[var] = str(work / sub)
    subjects = {"bare": [tools["bare"], str(ui_dir), "--automation"]}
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
            for name, argv in subjects.items():
                if name == "chromium":
                    r = run_chromium(chromium, argv, work / f"chromium-{round_no}", env)
                elif name == "app":
                    r = run_webkit_window(argv, env, settle, (APP_CALL, ["get_app_version", "get_backend_url"], "get_backend_url"))
                elif name == "app_no_engine":
                    engine.stop()
                    try:
                        r = run_webkit_window(argv, env, settle)
                    finally:
                        engine.start()
                else:
                    r = run_webkit_window(argv, env, settle, (ECHO_CALL, ["echo", "echo_thread"], "echo_thread"))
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
        entry = {key: median(r[key] for r in rs) for key in ("fcp_ms", "origin_ms", "dcl_ms")}
        entry["fcp_all_ms"] = [round(r["fcp_ms"]) for r in rs]
        entry["fcp_ratio_to_bare"] = median(paired)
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
    work = Path(tempfile.mkdtemp(prefix="plovex-bench-wave-"))
    env = dict(os.environ)
    for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config")):
        env[var] = str(work / sub)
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


def report(res):
    lines = []
    m = res["machine"]
    lines.append(f"machine: {m['nproc']} cores, {m['memory_gib']} GiB, {m['cpu']}; load average {m['load_average']:.1f} at start; "
                 f"WebKitGTK {m['webkitgtk']}; {m['chromium']}; compositing {m['compositing']}")
    if "weight" in res:
        w = res["weight"]
        lines += ["", "interface weight",
                  f"  table: {w['files']} files, {fmt_kib(w['table_bytes'])} -> {fmt_kib(w['table_compressed_bytes'])} compressed",
                  f"  start page scripts: {w['start_scripts']} files, {fmt_kib(w['start_scripts_bytes'])} -> "
                  f"{fmt_kib(w['start_scripts_compressed_bytes'])} compressed; its styles {fmt_kib(w['start_styles_compressed_bytes'])} compressed"]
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
        names = [n for n in ("app", "app_no_engine", "bare", "chromium") if n in w]
        lines += ["", f"start-up, exec -> first contentful paint (median of {res['runs']} runs; ratio: median of each round's; engine: {w['engine']})"]
        for n in names:
            lines.append(f"  {n:13} first paint {fmt_ms(w[n]['fcp_ms']):>9}  ({w[n]['fcp_ratio_to_bare']:.2f}× bare)"
                         f"   navigation start {fmt_ms(w[n]['origin_ms']):>8}   DOMContentLoaded {fmt_ms(w[n]['dcl_ms']):>8}"
                         f"   runs {w[n]['fcp_all_ms']}")
        lines += ["", "memory after load (median RSS / PSS)"]
        for n in ("app", "bare"):
            if n not in w:
                continue
            mem = w[n]["memory"]
            parts = [f"{role} {fmt_mib(mem[role]['rss'])} / {fmt_mib(mem[role]['pss'])}" for role in ("host", "web", "network") if mem.get(role)]
            lines.append(f"  {n:10} " + "   ".join(parts))
        if "app" in w and w["app"]["memory"].get("host") and w["bare"]["memory"].get("host"):
            ah, bh = w["app"]["memory"]["host"], w["bare"]["memory"]["host"]
            lines.append(f"  host beyond the bare window: RSS {fmt_mib(ah['rss'] - bh['rss'])}, PSS {fmt_mib(ah['pss'] - bh['pss'])}")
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
    a = res.get("assets")
    if a:
        p99 = a["decompress"]["largest_p99_us"]
        cpu = a["decompress"]["largest_cpu_p99_us"]
        goal("largest asset served in under 1 ms at p99 (as served: decompressed per request)",
             f"{p99:.0f} µs wall clock, {cpu:.0f} µs CPU time", p99 < 1000)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the CMake build tree")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=300, help="asset serving: passes over the table per run")
    ap.add_argument("--settle", type=float, default=3.0, help="seconds after exec before memory is read")
    ap.add_argument("--only", default="weight,assets,windows,waveform")
    ap.add_argument("--no-chromium", action="store_true")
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
            res["windows"] = bench_windows(tools, ui_dir, args.runs, args.settle, not args.no_chromium, engine)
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
    res["goals"] = goals(res)
    print(report(res))
    if args.json:
        Path(args.json).write_text(json.dumps(res, indent=2))


if __name__ == "__main__":
    main()
