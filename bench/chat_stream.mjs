// The chat's streamed replies in the real window and in Chromium, shown by the Chat page as
// they grow:
//   sections    a 20 KB Markdown reply (headings, lists, code blocks) in 500 chunks, 4 ms apart;
//   table       a 1000-row table (about 90 KB),
//   table-br    the same table with a line break (`<br>`) in a cell of each row, as models
//               write them, run beside `table` (one run of each in turn),
//   paragraphs  1 MB of paragraphs,
//   reference   1 MB of paragraphs with one reference link, defined at the end,
//               each of these four in 4 KB chunks, 4 ms apart.
//
//   node bench/chat_stream.mjs [--runs N] [--delay MS] [--replies sections,table,...]
//                              [--subjects window,chromium] [--ui-dir DIR] [--json FILE]
//
// The window: the application built with WebDriver automation (PLOVEX_APP, default
// build/ci-app/apps/studio/plovex-studio) and the fake engine listening on 127.0.0.1:8000
// (run it in a private network namespace on a shared machine; see docs/benchmarks.md).
// Chromium: Debian's headless Chromium (PLOVEX_CHROMIUM, default /usr/bin/chromium) through
// Playwright, on the built interface (--ui-dir, default build/ci-app's interface build) served by
// a fake engine of its own on a free port, as the browser branch of the end-to-end suite runs.
//
// Measured per run, from the press of Enter to the render of the whole reply (the turn):
//   - the main-thread time of the page (the window: the CPU time of its web process's main
//     thread, from the thread's own counters in /proc; Chromium: the renderer's task time,
//     its DevTools `TaskDuration`), as a ratio to one conversion of the whole reply (the
//     interface's own converter, on a fresh instance, timed in the same page);
//   - the longest the main thread was blocked while the reply streamed (the longest gap in a
//     chain of 0 ms timers), the frames drawn, the longest frame and the 95th percentile of
//     frames (the gaps between two animation frames), and the longest script work done inside
//     one frame's callbacks (the conversions run there);
//   - the time from the last chunk the page reads to the first render that holds the whole
//     reply (its closing words in the DOM).
// Replies compared with another (`table-br` with `table`) get the ratio of each run's figures
// to those of the other's run just before it, and the median of those ratios.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { spawn } from 'node:child_process';

import { DesktopApp, ORIGIN, engineControl } from '../tests/e2e/desktop/harness.mjs';

// The WebDriver client of the desktop suite and the Playwright of the browser suite (both
// installed by install-deps).
const webdriver = createRequire(new URL('../tests/e2e/desktop/package.json', import.meta.url))('selenium-webdriver');
const playwright = createRequire(new URL('../tests/e2e/browser/package.json', import.meta.url))('@playwright/test');

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.PLOVEX_APP ??= path.join(here, '../build/ci-app/apps/studio/plovex-studio');
const { By } = webdriver;

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const RUNS = option('--runs', 3);
const textOption = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : null);
const JSON_OUT = textOption('--json');
const DELAY_MS = option('--delay', 4);
const SUBJECTS = (textOption('--subjects') ?? 'window,chromium').split(',');
const UI_DIR = path.resolve(textOption('--ui-dir') ?? path.join(here, '../build/ci-app/apps/studio/interface/interface-build'));
const END = 'END-OF-REPLY';
const CHUNK_BYTES = 4096;

// About 20 KB of Markdown: sections with a heading, a paragraph, a list and a code block.
function sections() {
  const parts = [];
  for (let i = 1; parts.join('\n').length < 20_000; i++) {
    parts.push(
      `## Section ${i}: verse and chorus`,
      '',
      `The **hook** of part ${i} sits on a *minor* chord, with a \`${90 + i} BPM\` groove and a wide stereo pad.`,
      '',
      `- kick on one and three, part ${i}`,
      '- snare with a short plate reverb',
      '  - ghost notes before the backbeat',
      '- bass following the root, an octave down',
      '',
      '```text',
      `tags: synthwave, night drive, part ${i}`,
      `tempo: ${90 + i}`,
      'key: A minor',
      '```',
      '',
    );
  }
  parts.push(`That is the whole plan. ${END}`);
  return parts.join('\n');
}

// A table of 1000 rows, about 90 characters each; with `br`, the title cell of each row holds
// a line break (`<br>`) where the other has a comma (two characters more a row).
function table(br = false) {
  const moods = ['warm', 'dark', 'bright', 'calm', 'driving'];
  const lines = ['| # | title | genre | bpm | key | mood |', '|--:|---|---|--:|:-:|---|'];
  for (let n = 1; n <= 1000; n++) {
    lines.push(`| ${n} | Night drive${br ? '<br>' : ', '}take ${n} | **synthwave** | ${80 + (n % 60)} | \`${'ABCDEFG'[n % 7]} minor\` | ${moods[n % 5]} pad |`);
  }
  lines.push(`| 1001 | ${END} | | | | |`);
  return lines.join('\n');
}

// About 1 MB of paragraphs of about 600 characters, some emphasis and code in each; with
// `reference`, the first names a link whose definition comes last.
function paragraphs(reference) {
  const parts = [];
  if (reference) parts.push('The whole plan follows [the studio manual][manual], section by section.');
  for (let i = 1; parts.join('\n\n').length < 1_000_000; i++) {
    parts.push(
      `Part ${i}: the **hook** sits on a *minor* chord with a \`${90 + (i % 40)} BPM\` groove. ` +
        'The verse keeps the kick on one and three, the snare with a short plate reverb and ghost notes before the backbeat; '.repeat(4) +
        'the bass follows the root an octave down.',
    );
  }
  if (reference) parts.push('[manual]: https://example.org/studio/manual "The studio manual"');
  parts.push(`That is the whole plan. ${END}`);
  return parts.join('\n\n');
}

// The reply cut into SSE events of `size` characters (never inside a character).
function chunks(text, size) {
  const out = [];
  for (let i = 0; i < text.length; i += size) {
    out.push(`event: chunk\ndata: ${JSON.stringify({ delta: text.slice(i, i + size) })}\n\n`);
  }
  return out;
}

// Replies measured beside another: the reply, and the one it is compared with.
const COMPARED = { 'table-br': 'table' };

const REPLIES = {
  sections: () => { const text = sections(); return { text, size: Math.ceil(text.length / 500) }; },
  table: () => ({ text: table(), size: CHUNK_BYTES }),
  'table-br': () => ({ text: table(true), size: CHUNK_BYTES }),
  paragraphs: () => ({ text: paragraphs(false), size: CHUNK_BYTES }),
  reference: () => ({ text: paragraphs(true), size: CHUNK_BYTES }),
};

// The web process's main thread: its CPU time so far, in milliseconds.
function webProcess(rootPid) {
  const children = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    let comm = '';
    try {
      comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    if (comm.startsWith('WebKitWebProces')) return pid;
    queue.push(...children(pid));
  }
  throw new Error('no web process found');
}

function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]); // utime, stime
  return (ticks * 1000) / 100; // USER_HZ is 100 on Linux
}

// Installed in the page: the time of every read of a response body, every animation frame,
// the script work done in each frame's callbacks (the page converts the growing reply there),
// the gaps of a chain of 0 ms timers (the main thread blocked), and the first moment the
// message log holds the reply's closing words (looked for in what each change brings).
const PROBE = `
  const b = (window.__bench = { reads: [], frames: [], shown: null, running: true, work: [], gaps: [] });
  let last = performance.now();
  const tick = () => { const now = performance.now(); if (now - last > 8) b.gaps.push([now, now - last]); last = now; if (b.running) setTimeout(tick, 0); };
  setTimeout(tick, 0);
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((t) => {
    const start = performance.now();
    fn(t);
    b.work.push(performance.now() - start);
  });
  const read = ReadableStreamDefaultReader.prototype.read;
  ReadableStreamDefaultReader.prototype.read = function () {
    return read.call(this).then((r) => { b.reads.push([performance.now(), r.done]); return r; });
  };
  const frame = (t) => { b.frames.push(t); if (b.running) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  const log = document.querySelector('[aria-label="Chat messages"]');
  const holds = (node) => (node.textContent || '').includes(arguments[0]);
  new MutationObserver((records) => {
    if (b.shown !== null) return;
    for (const r of records) {
      if (r.type === 'characterData' ? holds(r.target) : [...r.addedNodes].some(holds)) {
        b.shown = performance.now();
        return;
      }
    }
  }).observe(log, { subtree: true, childList: true, characterData: true });`;

// One conversion of the whole reply in the page itself, as the page converts a finished
// message: the interface's own converter (its Markdown blocks, Marked and DOMPurify, bundled
// from its sources), on a fresh instance, the median of 7 (of 3 for the long replies).
const UI = path.join(here, '../apps/studio/interface');
let converterSource;
async function converter() {
  if (converterSource !== undefined) return converterSource;
  const { build } = await import(createRequire(path.join(UI, 'package.json')).resolve('rolldown'));
  const out = await build({
    input: path.join(UI, 'src/routes/chat/markdownBlocks.ts'),
    resolve: { alias: { $lib: path.join(UI, 'src/lib') } },
    write: false,
    logLevel: 'silent',
    output: { format: 'iife', name: 'PlovexMarkdown' },
  });
  converterSource = out.output[0].code;
  return converterSource;
}

// `exec` runs a function body in the page with `arguments` (WebDriver's form).
async function oneConversionMs(exec, text) {
  // A few passes for the long replies: eight conversions of 1 MB before every run were once
  // most of the minutes a run took on a loaded machine.
  const passes = text.length > 100_000 ? 3 : 7;
  return exec(`
    const [source, text, passes] = arguments;
    const { MarkdownBlocks } = new Function(source + '; return PlovexMarkdown;')();
    const times = [];
    for (let i = 0; i <= passes; i++) {
      const t = performance.now();
      new MarkdownBlocks().render(text);
      if (i > 0) times.push(performance.now() - t);
    }
    return times.sort((a, b) => a - b)[Math.floor(passes / 2)];`, await converter(), text, passes);
}

const conv = (id, title, messages = []) => ({ id, title, pinned: false, updated_at: new Date().toISOString(), overrides: {}, messages });

// The application's window, read through WebDriver.
async function openWindow() {
  await engineControl('POST', 'reset');
  await engineControl('POST', 'state', { conversations: [conv('stream', 'Stream here')] });
  const app = await DesktopApp.start();
  try {
    await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
    await app.driver.get(`${ORIGIN}/chat`);
    await app.waitForBridge();
    const exec = (body, ...values) => app.driver.executeScript(body, ...values);
    await app.driver.wait(() => exec('return document.querySelectorAll("aside li").length === 1'), 15000);
    const pid = webProcess(app.driverProcess.pid);
    return {
      control: engineControl,
      exec,
      mainThreadMs: async () => cpuMs(pid),
      send: async (words) => {
        const field = await app.driver.findElement(By.css('textarea[aria-label="Message input"]'));
        await field.sendKeys(words, webdriver.Key.ENTER);
      },
      close: () => app.stop(),
      // A page that does not answer: its web process ended, so that the window closes.
      abandon: () => process.kill(pid, 'SIGKILL'),
    };
  } catch (err) {
    await app.stop();
    throw err;
  }
}

// A fake engine of Chromium's own, serving the built interface (the browser suite's set-up).
function startEngine() {
  const child = spawn('python3', [path.join(here, '../tests/fixtures/fake_engine.py'), '--port', '0', '--serve-ui', UI_DIR], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (data) => {
      out += data.toString();
      const match = /fake-engine listening on (http:\/\/\S+)/.exec(out);
      if (match) resolve({ url: match[1], stop: () => child.kill('SIGTERM') });
    });
    child.on('exit', (code) => reject(new Error(`fake engine ended early (exit ${code})`)));
  });
}

let chromium = null;

// Headless Chromium on the same page, read through Playwright and the DevTools protocol.
async function openChromium() {
  if (!fs.existsSync(path.join(UI_DIR, 'index.html'))) throw new Error(`no built interface in ${UI_DIR} (--ui-dir)`);
  chromium ??= { engine: await startEngine() };
  chromium.browser ??= await playwright.chromium.launch({
    executablePath: process.env.PLOVEX_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const { url } = chromium.engine;
  const control = (method, name, body) => engineControl(method, name, body, url);
  await control('POST', 'reset');
  await control('POST', 'state', { conversations: [conv('stream', 'Stream here')] });
  // The probe and the conversion run as page script (`new Function`), which the page's own
  // content policy would refuse.
  const context = await chromium.browser.newContext({ viewport: { width: 1200, height: 800 }, bypassCSP: true });
  try {
    await context.addInitScript(() => localStorage.setItem('plovex_setup_complete', 'true'));
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(`${url}/chat`);
    await page.waitForFunction(() => document.querySelectorAll('aside li').length === 1, null, { timeout: 15000 });
    return {
      control,
      exec: (body, ...values) => page.evaluate(([b, v]) => new Function(b).apply(null, v), [body, values]),
      mainThreadMs: async () => {
        const { metrics } = await cdp.send('Performance.getMetrics');
        return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
      },
      send: async (words) => {
        const field = page.locator('textarea[aria-label="Message input"]');
        await field.fill(words);
        await field.press('Enter', { timeout: 300_000 });
      },
      close: () => context.close(),
      abandon: () => {},
    };
  } catch (err) {
    await context.close();
    throw err;
  }
}

const OPEN = { window: openWindow, chromium: openChromium };
const TURN_LIMIT_MS = 300_000;

async function oneRun(subject, text, size) {
  const s = await OPEN[subject]();
  try {
    const conversion = await oneConversionMs(s.exec, text);
    await s.control('POST', 'chat', { chunks: chunks(text, size), delayMs: DELAY_MS });
    await s.exec(PROBE, END);
    const before = await s.mainThreadMs();
    await s.send('Plan the whole track, please');
    // The limit holds while the page is blocked too: a script sent to it then gets no answer.
    let timer;
    const expired = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${subject}: the reply did not finish in 5 minutes`)), TURN_LIMIT_MS);
    });
    try {
      while (!(await Promise.race([s.exec('return !!document.querySelector("button[aria-label=\\"Send message\\"]:not([disabled])") && window.__bench.shown !== null'), expired]))) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    } catch (err) {
      s.abandon();
      throw err;
    } finally {
      clearTimeout(timer);
    }
    const cpu = (await s.mainThreadMs()) - before;
    const b = await s.exec('window.__bench.running = false; return window.__bench;');
    const data = b.reads.filter(([, done]) => !done).map(([t]) => t);
    const first = data[0];
    const last = data[data.length - 1];
    const frames = b.frames.filter((t) => t >= first && t <= b.shown + 20);
    const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((x, y) => x - y);
    const longest = gaps.length ? gaps[gaps.length - 1] : 0;
    const p95 = gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.95))] : 0;
    const blocked = Math.max(0, ...b.gaps.filter(([at, gap]) => at > first && at - gap < b.shown).map(([, gap]) => gap));
    return {
      reads: data.length,
      streamMs: last - first,
      cpuMs: cpu,
      conversionMs: conversion,
      ratio: cpu / conversion,
      longestBlockMs: blocked,
      frames: frames.length,
      longestFrameMs: longest,
      p95FrameMs: p95,
      longestFrameWorkMs: Math.max(...b.work),
      lastChunkToRenderMs: b.shown - last,
    };
  } finally {
    await s.close();
  }
}

const chosen = (textOption('--replies') ?? Object.keys(REPLIES).join(',')).split(',');
for (const name of chosen) {
  if (!REPLIES[name]) throw new Error(`no reply named ${name}; replies: ${Object.keys(REPLIES).join(', ')}`);
}
for (const subject of SUBJECTS) {
  if (!OPEN[subject]) throw new Error(`no subject named ${subject}; subjects: ${Object.keys(OPEN).join(', ')}`);
}
// A reply compared with another runs right after it, run by run, so that both meet the same
// load on a shared machine.
const order = chosen.filter((name) => !(COMPARED[name] && chosen.includes(COMPARED[name])));
const rounds = order.map((name) => [name, ...chosen.filter((other) => COMPARED[other] === name)]);
const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
};
const out = {};
try {
  for (const subject of SUBJECTS) {
    out[subject] = {};
    for (const names of rounds) {
      const texts = Object.fromEntries(names.map((name) => [name, REPLIES[name]()]));
      for (const name of names) {
        const { text, size } = texts[name];
        console.error(`${subject}, ${name}: ${text.length} characters in ${Math.ceil(text.length / size)} chunks, ${DELAY_MS} ms apart; ${RUNS} runs`);
      }
      const results = Object.fromEntries(names.map((name) => [name, []]));
      for (let i = 0; i < RUNS; i++) {
        for (const name of names) {
          const r = await oneRun(subject, texts[name].text, texts[name].size);
          console.error(`${name}: ${JSON.stringify(r)}`);
          results[name].push(r);
        }
      }
      for (const name of names) {
        const { text, size } = texts[name];
        const runs = results[name];
        out[subject][name] = {
          chars: text.length, chunks: Math.ceil(text.length / size), chunkChars: size, delayMs: DELAY_MS, runs,
          median: Object.fromEntries(Object.keys(runs[0]).map((k) => [k, median(runs.map((r) => r[k]))])),
        };
        const base = COMPARED[name] && results[COMPARED[name]];
        if (base) {
          const ratios = runs.map((r, j) => Object.fromEntries(Object.keys(r).map((k) => [k, r[k] / base[j][k]])));
          out[subject][name].against = COMPARED[name];
          out[subject][name].ratios = ratios;
          out[subject][name].medianRatio = Object.fromEntries(Object.keys(ratios[0]).map((k) => [k, median(ratios.map((r) => r[k]))]));
        }
      }
    }
  }
} finally {
  if (SUBJECTS.includes('window')) await engineControl('POST', 'reset').catch(() => {});
  await chromium?.browser?.close();
  chromium?.engine.stop();
}
if (JSON_OUT) fs.writeFileSync(JSON_OUT, JSON.stringify({ subjects: out }, null, 2));
const f = (v) => v.toFixed(1);
for (const name of chosen) {
  const r0 = out[SUBJECTS[0]][name];
  console.log(`\n${name}: ${r0.chars} characters in ${r0.chunks} chunks, ${r0.delayMs} ms apart; medians (and runs) of ${SUBJECTS.join(', ')}`);
  console.log(`| measure | ${SUBJECTS.join(' | ')} |`);
  console.log(`|---|${SUBJECTS.map(() => '---').join('|')}|`);
  for (const [k, label] of [
    ['streamMs', 'stream length as the page read it (ms)'],
    ['reads', 'body reads'],
    ['cpuMs', 'page main-thread time for the turn (ms)'],
    ['conversionMs', 'one conversion of the whole reply in the page (ms)'],
    ['ratio', 'ratio of the two'],
    ['longestBlockMs', 'longest main-thread block while streaming (ms)'],
    ['frames', 'frames drawn'],
    ['longestFrameMs', 'longest frame (ms)'],
    ['p95FrameMs', '95th percentile of frames (ms)'],
    ['longestFrameWorkMs', 'longest script work in one frame (ms)'],
    ['lastChunkToRenderMs', 'last chunk to the render of the whole reply (ms)'],
  ]) {
    const cells = SUBJECTS.map((subject) => {
      const r = out[subject][name];
      return `${f(r.median[k])} (${r.runs.map((x) => f(x[k])).join(', ')})`;
    });
    console.log(`| ${label} | ${cells.join(' | ')} |`);
  }
  if (!r0.against) continue;
  console.log(`\n${name} against ${r0.against}, run by run: the median of the ratios (and each run's)`);
  console.log(`| measure | ${SUBJECTS.join(' | ')} |`);
  console.log(`|---|${SUBJECTS.map(() => '---').join('|')}|`);
  for (const [k, label] of [
    ['cpuMs', 'page main-thread time for the turn'],
    ['conversionMs', 'one conversion of the whole reply'],
    ['longestBlockMs', 'longest main-thread block'],
    ['frames', 'frames drawn'],
    ['p95FrameMs', '95th percentile of frames'],
    ['lastChunkToRenderMs', 'last chunk to the render of the whole reply'],
  ]) {
    const g = (v) => v.toFixed(2);
    const cells = SUBJECTS.map((subject) => {
      const r = out[subject][name];
      return `${g(r.medianRatio[k])}× (${r.ratios.map((x) => g(x[k])).join(', ')})`;
    });
    console.log(`| ${label} | ${cells.join(' | ')} |`);
  }
}
