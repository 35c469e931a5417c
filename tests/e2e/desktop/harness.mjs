// Starts the real application for a test run: a private X server (Xvfb), a temporary home
// with its XDG directories, WebKitWebDriver, and a WebDriver session in which the driver
// launches the application itself. Also a stand-in desktop browser that records the
// addresses the application hands to the desktop.
//
// Every wait has a limit, and a run that hangs names itself: the application must open its
// window and answer WebDriver within LIMITS.start, every other WebDriver command answer
// within LIMITS.command, and each test (`test` below) end within LIMITS.test. A file ended
// from outside (its own limit in `node --test`, or the stage's) notes in hang.log of the
// artifacts which test and which wait it was in, and ends every process it started.

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test as nodeTest } from 'node:test';
import { fileURLToPath } from 'node:url';

import webdriver from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../../..');
export const APP = process.env.PLOVEX_APP ?? path.join(ROOT, 'build/ci-app/apps/studio/plovex-studio');
export const ARTIFACTS = process.env.PLOVEX_E2E_ARTIFACTS ?? path.join(ROOT, 'build/e2e-artifacts');
export const ORIGIN = 'plovex://localhost';
export const IDENTIFIER = 'ai.corvenholt.plovexstudio';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Limits, not waits: a run that passes takes what it takes; a limit only ends one that hangs.
export const LIMITS = {
  // The application opens its window and answers WebDriver's new session (the sanitized build
  // takes a few seconds; a loaded machine some more).
  start: 60_000,
  // Any other WebDriver command (a page load, a script of the page's own).
  command: 60_000,
  // Xvfb gives its display, WebKitWebDriver answers, a process ends when asked.
  process: 20_000,
  // One test; a test may ask for more with its own `timeout`.
  test: 240_000,
};

export class LimitError extends Error {}

// What this file is doing now, for the note of a run ended from outside.
const running = { test: undefined, wait: undefined, since: 0 };

// Waits for `promise` at most `ms`, failing with a LimitError that names `what`.
export async function within(ms, what, promise) {
  let timer;
  const previous = running.wait;
  running.wait = what;
  running.since = Date.now();
  try {
    return await Promise.race([
      promise,
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new LimitError(`${what}: no answer within ${ms / 1000} s`)), ms);
      }),
    ]);
  } finally {
    clearTimeout(timer);
    running.wait = previous;
  }
}

// A test of the real window, with the limit of LIMITS.test unless it names its own.
export function test(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  return nodeTest(name, { timeout: LIMITS.test, ...options }, async (t) => {
    running.test = t.fullName ?? name;
    try {
      return await fn(t);
    } finally {
      running.test = undefined;
    }
  });
}

// The processes under `pid` (its children, theirs, and so on), from /proc.
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const found = [];
  for (let queue = [pid]; queue.length > 0;) {
    const next = children.get(queue.shift()) ?? [];
    found.push(...next);
    queue.push(...next);
  }
  return found;
}

// The processes under `pid` whose name (as the kernel keeps it, 15 characters at most) starts
// with `prefix`, e.g. the application's web processes ('WebKitWebProces').
export function descendantsNamed(pid, prefix) {
  return descendants(pid).filter((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith(prefix);
    } catch {
      return false; // ended meanwhile
    }
  });
}

function signalAll(pids, signal) {
  for (const pid of pids) {
    try {
      process.kill(pid, signal);
    } catch {
      // already ended
    }
  }
}

const ended = (child) => child.exitCode !== null || child.signalCode !== null;

// Ends `child` and every process under it: SIGTERM first when `gently`, SIGKILL for whatever
// is left after LIMITS.process, or at once.
export async function endProcess(child, { gently = true } = {}) {
  if (!child || child.pid === undefined || ended(child)) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const tree = [child.pid, ...descendants(child.pid)];
  if (gently) {
    signalAll(tree, 'SIGTERM');
    try {
      await within(LIMITS.process, `the end of ${child.spawnfile} (pid ${child.pid})`, exited);
      return;
    } catch {
      // killed below
    }
  }
  signalAll([...tree, ...descendants(child.pid)], 'SIGKILL');
  await exited;
}

// A file ended from outside: the note of where it was, and every process it started ended.
const HANG_LOG = path.join(ARTIFACTS, 'hang.log');
function endedFromOutside(signal) {
  const file = path.basename(process.argv[1] ?? '?');
  const where = running.test ? `the test "${running.test}"` : 'its set-up or clean-up (before/after)';
  const wait = running.wait ? `waiting for ${running.wait} for ${Math.round((Date.now() - running.since) / 1000)} s` : 'in no wait of the harness';
  const note = `${file}: ended by ${signal} in ${where}, ${wait}\n`;
  try {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.appendFileSync(HANG_LOG, note);
  } catch {
    // the note is also on stderr
  }
  process.stderr.write(note);
  process.exit(1);
}
process.once('SIGTERM', () => endedFromOutside('SIGTERM'));
process.once('SIGINT', () => endedFromOutside('SIGINT'));
// However the file ends, nothing it started outlives it.
process.once('exit', () => signalAll(descendants(process.pid), 'SIGKILL'));

// The window sizes every page is photographed at: the size it opens at, and the smallest.
export const PAGE_SIZES = [
  [1200, 800],
  [900, 600],
];

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  try {
    const display = await within(LIMITS.process, 'Xvfb to give its display', new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(`:${text.trim()}`);
      });
      xvfb.once('error', reject);
      xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
    }));
    return { xvfb, display };
  } catch (e) {
    await endProcess(xvfb, { gently: false });
    throw e;
  }
}

// A home of its own: XDG directories, the download and music folders, and a desktop entry
// that stands in for the browser, mail and telephone handlers.
export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'plovex-e2e-'));
  const dirs = {
    home,
    data: path.join(home, '.local/share'),
    config: path.join(home, '.config'),
    cache: path.join(home, '.cache'),
    runtime: path.join(home, 'runtime'),
    download: path.join(home, 'Downloads'),
    music: path.join(home, 'Music'),
    opened: path.join(home, 'opened.txt'),
  };
  for (const d of [dirs.data, dirs.config, dirs.cache, dirs.runtime, dirs.download, dirs.music]) {
    fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  }
  dirs.appData = path.join(dirs.data, IDENTIFIER);
  const recorder = path.join(home, 'record-open.sh');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${dirs.opened}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(dirs.data, 'applications'), { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  fs.writeFileSync(
    path.join(dirs.data, 'applications/plovex-test-browser.desktop'),
    ['[Desktop Entry]', 'Type=Application', 'Name=Test browser', `Exec=${recorder} %u`,
      `MimeType=${schemes.join(';')};`, 'NoDisplay=true', ''].join('\n'),
  );
  fs.writeFileSync(
    path.join(dirs.config, 'mimeapps.list'),
    ['[Default Applications]', ...schemes.map((s) => `${s}=plovex-test-browser.desktop`), ''].join('\n'),
  );
  return dirs;
}

// The environment of a run of the application in `dirs` on `display`.
export function homeEnv(dirs, display) {
  return {
    PATH: process.env.PATH,
    DISPLAY: display,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    LANG: 'C.UTF-8',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    // The session bus the stage starts, as a desktop session has one (docs/testing.md, "The
    // idle journey and the session bus").
    ...('DBUS_SESSION_BUS_ADDRESS' in process.env ? { DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } : {}),
    // For an application built with the sanitizers: their settings, and the desktop
    // libraries' own leaks left out of the leak report.
    ...Object.fromEntries(['ASAN_OPTIONS', 'UBSAN_OPTIONS'].filter((k) => k in process.env).map((k) => [k, process.env[k]])),
    LSAN_OPTIONS: process.env.LSAN_OPTIONS ?? `suppressions=${path.join(here, 'lsan.supp')}:print_suppressions=0`,
  };
}

async function waitForDriver(url, driverProcess) {
  for (const end = Date.now() + LIMITS.process; Date.now() < end; await sleep(100)) {
    if (ended(driverProcess)) throw new Error('WebKitWebDriver ended early');
    try {
      const res = await fetch(`${url}/status`, { signal: AbortSignal.timeout(5000) });
      if (res.ok) return;
    } catch {
      // not listening yet
    }
  }
  throw new LimitError(`WebKitWebDriver did not answer at ${url}/status within ${LIMITS.process / 1000} s`);
}

// WebDriver's commands, each with its limit. Once one has gone unanswered the application is
// taken as hung: every later command fails at once, naming the one that hung, so that the
// tests after it end quickly instead of each waiting out its own limit.
class LimitedExecutor {
  constructor(inner) {
    this.inner = inner;
    this.hung = undefined;
  }

  async execute(command) {
    const name = command.getName();
    if (this.hung) throw new LimitError(`not sent (${name}): the application stopped answering earlier (${this.hung})`);
    const limit = name === 'newSession' ? LIMITS.start : LIMITS.command;
    try {
      return await within(limit, `WebDriver's ${name}`, this.inner.execute(command));
    } catch (e) {
      if (e instanceof LimitError) this.hung = e.message;
      throw e;
    }
  }
}

export class DesktopApp {
  // `prepare(dirs)`, when given, runs in the new home before the application starts. A start
  // that fails ends what it started.
  static async start({ prepare } = {}) {
    if (!fs.existsSync(APP)) throw new Error(`the application is not built: ${APP}`);
    const app = new DesktopApp();
    app.dirs = makeHome();
    try {
      prepare?.(app.dirs);
      const { xvfb, display } = await startXvfb();
      app.xvfb = xvfb;
      app.display = display;
      app.env = homeEnv(app.dirs, display);
      const port = await freePort();
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      // The driver's and the application's output, kept for reading after a failure.
      app.stderr = fs.openSync(path.join(ARTIFACTS, 'desktop-app.log'), 'w');
      app.driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
        env: app.env,
        stdio: ['ignore', app.stderr, app.stderr],
      });
      const url = `http://127.0.0.1:${port}`;
      await waitForDriver(url, app.driverProcess);
      const caps = new webdriver.Capabilities({
        'webkitgtk:browserOptions': { binary: APP, args: [] },
      });
      app.executor = new LimitedExecutor(new http.Executor(new http.HttpClient(url)));
      await app.openSession(caps);
      return app;
    } catch (e) {
      await app.end({ gently: false });
      throw e;
    }
  }

  // A new WebDriver session, in which the driver starts the application, and its page loaded.
  async openSession(caps = this.caps) {
    this.caps = caps;
    try {
      this.driver = await webdriver.WebDriver.createSession(this.executor, caps);
      await this.waitForBridge();
    } catch (e) {
      if (!(e instanceof LimitError)) throw e;
      const tail = this.log().split('\n').slice(-40).join('\n');
      throw new LimitError(`the application did not open its window and answer WebDriver (${e.message}); ` +
        `its display ${this.display}, its log ${path.join(ARTIFACTS, 'desktop-app.log')} ends with:\n${tail}`);
    }
  }

  // Ends the application and starts it again in the same home, in a new session.
  async restart() {
    const ended = () => this.log().split('the event loop has ended').length - 1;
    const before = ended();
    await this.quit();
    for (let i = 0; i < 100 && ended() === before; i++) await sleep(100);
    if (ended() === before) throw new Error('the application did not end');
    await this.openSession();
  }

  // Waits until the page has loaded and its bridge is in place.
  async waitForBridge() {
    await this.driver.wait(
      () => this.driver.executeScript('return document.readyState === "complete" && !!window.__PLOVEX__'),
      15000,
      'the page did not load with its bridge',
    );
  }

  // Waits until the page's transitions and animations have ended (those that run for ever,
  // spinners, left out), and two frames are drawn after them.
  async animationsEnded() {
    await this.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const running = () => document.getAnimations()
        .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
      (async () => {
        for (let left = running(); left.length > 0; left = running()) {
          await Promise.all(left.map((a) => a.finished.catch(() => {})));
        }
      })().then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  }

  // Calls a command through the page's bridge: {ok: value} or {err: message}.
  async invoke(command, args) {
    return this.driver.executeAsyncScript(
      `const [command, args, done] = arguments;
       window.__PLOVEX__.invoke(command, args).then(
         (value) => done({ ok: value === undefined ? '<undefined>' : value }),
         (error) => done({ err: error instanceof Error ? error.message : '<not an Error> ' + String(error) }));`,
      command,
      args ?? {},
    );
  }

  // The addresses handed to the desktop's handler so far.
  opened() {
    return fs.existsSync(this.dirs.opened) ? fs.readFileSync(this.dirs.opened, 'utf8').split('\n').filter(Boolean) : [];
  }

  // The whole X screen as the user would see it (the driver's own screenshot stalls once
  // the window has been resized through it).
  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, name);
    execFileSync('import', ['-display', this.env.DISPLAY, '-window', 'root', file], { timeout: LIMITS.process });
    return file;
  }

  // The window's client area alone, cut from the X screen.
  async screenshotWindow(name) {
    const { ok: pos } = await this.invoke('plugin:window|inner_position');
    const { ok: size } = await this.invoke('plugin:window|inner_size');
    if (!pos || !size) throw new Error('the window did not tell its place on the screen');
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, name);
    execFileSync('import', ['-display', this.env.DISPLAY, '-window', 'root',
      '-crop', `${size.width}x${size.height}+${pos.x}+${pos.y}`, '+repage', file], { timeout: LIMITS.process });
    return file;
  }

  // Asks for a window size and answers the inner size the window settles at.
  async resize(width, height) {
    await this.driver.manage().window().setRect({ width, height });
    let last;
    await this.driver.wait(async () => {
      const now = JSON.stringify((await this.invoke('plugin:window|inner_size')).ok);
      const settled = now === last;
      last = now;
      return settled;
    }, 5000);
    return JSON.parse(last);
  }

  // Opens `route` of the application past the first-run set-up, waits until the element
  // `ready` (a CSS selector) shows and the page has settled, and photographs the window at
  // each of PAGE_SIZES into the artifacts folder, as page-<route>-<width>x<height>.png.
  // Answers the files. The window is left at 1200 x 800. `act(driver)`, when given, runs
  // once the page shows (to bring it into the state to photograph), and `name` then names
  // the pictures in place of the route. `setupDone: false` opens the route before the
  // first-run set-up has been finished (for the set-up page itself).
  async screenshotPage(route, { ready = 'h1', act, name: shotName, setupDone = true } = {}) {
    await this.driver.executeScript(
      setupDone ? "localStorage.setItem('plovex_setup_complete', 'true')" : 'localStorage.clear()');
    await this.driver.get(`${ORIGIN}${route}`);
    await this.waitForBridge();
    try {
      await this.driver.wait(
        () => this.driver.executeScript(
          `const [route, ready] = arguments;
           if (location.pathname !== route) return false;
           if (document.querySelector('[data-testid="startup-view"]')) return false;
           const el = document.querySelector(ready);
           return !!el && el.getClientRects().length > 0;`,
          route, ready),
        15000);
    } catch (e) {
      const at = await this.driver.executeScript('return location.pathname');
      throw new Error(`${route} did not show ${ready} (the page is at ${at}): ${e.message}`);
    }
    await act?.(this.driver);
    const name = shotName ?? (route.replace(/^\/+|\/+$/g, '').replace(/\//g, '-') || 'root');
    const files = [];
    for (const [width, height] of PAGE_SIZES) {
      const size = await this.resize(width, height);
      if (size.width !== width || size.height !== height) {
        throw new Error(`the window settled at ${size.width} x ${size.height}, not ${width} x ${height}`);
      }
      // Fonts loaded and two frames drawn at the new size.
      await this.driver.executeAsyncScript(
        `const done = arguments[0];
         document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
      files.push(await this.screenshotWindow(`page-${name}-${width}x${height}.png`));
    }
    await this.resize(1200, 800);
    return files;
  }

  // Ends the WebDriver session, which closes the window.
  async quit() {
    const driver = this.driver;
    this.driver = undefined;
    if (driver) await driver.quit();
  }

  // The process id of the application the driver started (of this session).
  applicationPid() {
    const real = fs.realpathSync(APP);
    const found = descendants(this.driverProcess.pid).filter((pid) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/exe`) === real;
      } catch {
        return false; // ended meanwhile
      }
    });
    if (found.length !== 1) throw new Error(`${found.length} applications run under the driver`);
    return found[0];
  }

  // What the driver and the application wrote so far.
  log() {
    return fs.readFileSync(path.join(ARTIFACTS, 'desktop-app.log'), 'utf8');
  }

  // Ends the application, and fails when a sanitizer reported a fault in it.
  async stop() {
    try {
      await this.quit();
      const fault = /ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:/.exec(this.log());
      if (fault) throw new Error(`the application's log (${path.join(ARTIFACTS, 'desktop-app.log')}) has a sanitizer report: ${fault[0]}`);
    } finally {
      await this.end({ gently: !this.executor?.hung });
    }
  }

  // Ends the driver (and an application still under it) and the X server, and removes the home.
  async end({ gently }) {
    await endProcess(this.driverProcess, { gently });
    await endProcess(this.xvfb, { gently });
    if (this.stderr !== undefined) fs.closeSync(this.stderr);
    this.stderr = undefined;
    if (!process.env.PLOVEX_E2E_KEEP_HOME) fs.rmSync(this.dirs.home, { recursive: true, force: true });
  }
}

// The fake engine's control API (tests/fixtures/fake_engine.py): reset, state, scripted chat
// streams, the request log.
// `engine` is the fake engine's address; by default the one the window talks to.
export async function engineControl(method, name, body, engine = process.env.PLOVEX_E2E_ENGINE ?? 'http://127.0.0.1:8000') {
  const res = await fetch(`${engine}/__control/${name}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(LIMITS.process),
  });
  if (!res.ok) throw new Error(`control ${name}: ${res.status}`);
  return res.json();
}

export { sleep };
