// The chat's streamed reply in the real window: a 20 KB Markdown reply (headings, lists, code
// blocks) streamed by the fake engine in 500 chunks, shown by the Chat page as it grows.
//
//   node bench/chat_stream.mjs [--runs N] [--delay MS] [--json FILE]
//
// Needs the application built with WebDriver automation (PLOVEX_APP, default
// build/ci-app/apps/studio/plovex-studio) and the fake engine listening on 127.0.0.1:8000
// (run it in a private network namespace on a shared machine; see docs/benchmarks.md).
//
// Measured per run:
//   - the main-thread CPU time of the page's web process while the reply streams (from the
//     thread's own counters in /proc), as a ratio to one conversion of the whole reply
//     (Marked and DOMPurify timed in the same page);
//   - the longest frame while it streams (the gap between two animation frames of the page),
//     and the longest script work done inside one frame (the conversions run there);
//   - the time from the last chunk the page reads to the first render that holds the whole
//     reply (its closing words in the DOM).

import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { DesktopApp, ORIGIN, engineControl as control } from '../tests/e2e/desktop/harness.mjs';

// The WebDriver client of the desktop suite (tests/e2e/desktop, installed by install-deps).
const webdriver = createRequire(new URL('../tests/e2e/desktop/package.json', import.meta.url))('selenium-webdriver');

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.PLOVEX_APP ??= path.join(here, '../build/ci-app/apps/studio/plovex-studio');
const { By } = webdriver;

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const RUNS = option('--runs', 3);
const JSON_OUT = args.includes('--json') ? args[args.indexOf('--json') + 1] : null;
const DELAY_MS = option('--delay', 4);
const CHUNKS = 500;
const END = 'END-OF-REPLY';

// About 20 KB of Markdown: sections with a heading, a paragraph, a list and a code block.
function reply() {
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

// The reply cut into `n` SSE events of about the same length (never inside a character).
function chunks(text, n) {
  const size = Math.ceil(text.length / n);
  const out = [];
  for (let i = 0; i < text.length; i += size) {
    out.push(`event: chunk\ndata: ${JSON.stringify({ delta: text.slice(i, i + size) })}\n\n`);
  }
  return out;
}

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
// and the first moment the message log holds the reply's closing words.
const PROBE = `
  const b = (window.__bench = { reads: [], frames: [], shown: null, running: true, work: [] });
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
  new MutationObserver(() => {
    if (b.shown === null && log.textContent.includes(arguments[0])) b.shown = performance.now();
  }).observe(log, { subtree: true, childList: true, characterData: true });`;

// One conversion of the whole reply in the page itself: the same Marked and DOMPurify the
// interface carries (their browser builds, from its node_modules), the median of 7.
const UI_MODULES = path.join(here, '../apps/studio/interface/node_modules');
const LIBRARIES = [
  fs.readFileSync(path.join(UI_MODULES, 'marked/lib/marked.umd.js'), 'utf8'),
  fs.readFileSync(path.join(UI_MODULES, 'dompurify/dist/purify.min.js'), 'utf8'),
];

async function oneConversionMs(app, text) {
  return app.driver.executeScript(`
    const [libraries, text] = arguments;
    const scope = {};
    for (const source of libraries) new Function('self', 'window', 'globalThis', source).call(scope, scope, Object.assign(scope, { document }), scope);
    const marked = scope.marked, purify = scope.DOMPurify(window);
    const median = (work) => {
      const times = [];
      for (let i = 0; i < 8; i++) {
        const t = performance.now();
        work();
        if (i > 0) times.push(performance.now() - t);
      }
      return times.sort((a, b) => a - b)[3];
    };
    return {
      conversion: median(() => purify.sanitize(marked.parse(text, { gfm: true }), { USE_PROFILES: { html: true } })),
      lexing: median(() => marked.lexer(text, { gfm: true })),
    };`, LIBRARIES, text);
}

async function oneRun(text) {
  await control('POST', 'reset');
  const stamp = new Date().toISOString();
  const conv = (id, title, messages = []) => ({ id, title, pinned: false, updated_at: stamp, overrides: {}, messages });
  await control('POST', 'state', {
    conversations: [
      conv('stream', 'Stream here'),
    ],
  });
  const app = await DesktopApp.start();
  try {
    await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
    await app.driver.get(`${ORIGIN}/chat`);
    await app.waitForBridge();
    await app.driver.wait(() => app.driver.executeScript('return document.querySelectorAll("aside li").length === 1'), 15000);
    const pid = webProcess(app.driverProcess.pid);

    const { conversion, lexing } = await oneConversionMs(app, text);
    await control('POST', 'chat', { chunks: chunks(text, CHUNKS), delayMs: DELAY_MS });
    await app.driver.executeScript(PROBE, END);
    const cpuBefore = cpuMs(pid);
    const field = await app.driver.findElement(By.css('textarea[aria-label="Message input"]'));
    await field.sendKeys('Plan the whole track, please', webdriver.Key.ENTER);
    await app.driver.wait(
      () => app.driver.executeScript('return !!document.querySelector("button[aria-label=\\"Send message\\"]:not([disabled])") && window.__bench.shown !== null'),
      120000, 'the reply did not finish');
    const cpu = cpuMs(pid) - cpuBefore;
    const b = await app.driver.executeScript('window.__bench.running = false; return window.__bench;');
    const data = b.reads.filter(([, done]) => !done).map(([t]) => t);
    const first = data[0];
    const last = data[data.length - 1];
    const frames = b.frames.filter((t) => t >= first && t <= b.shown + 20);
    let longest = 0;
    for (let i = 1; i < frames.length; i++) longest = Math.max(longest, frames[i] - frames[i - 1]);
    return {
      reads: data.length,
      streamMs: last - first,
      cpuMs: cpu,
      conversionMs: conversion,
      lexingMs: lexing,
      ratio: cpu / conversion,
      longestFrameMs: longest,
      longestFrameWorkMs: Math.max(...b.work),
      lastChunkToRenderMs: b.shown - last,
    };
  } finally {
    await app.stop();
  }
}

const text = reply();
console.error(`reply: ${text.length} characters in ${CHUNKS} chunks, ${DELAY_MS} ms apart; ${RUNS} runs`);
const results = [];
for (let i = 0; i < RUNS; i++) {
  const r = await oneRun(text);
  console.error(JSON.stringify(r));
  results.push(r);
}
await control('POST', 'reset');
const median = (k) => {
  const v = results.map((r) => r[k]).sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
};
if (JSON_OUT) {
  const keys = Object.keys(results[0]);
  fs.writeFileSync(JSON_OUT, JSON.stringify({
    chars: text.length, chunks: CHUNKS, delayMs: DELAY_MS, runs: results,
    median: Object.fromEntries(keys.map((k) => [k, median(k)])),
  }, null, 2));
}
const f = (v) => v.toFixed(1);
console.log('| measure | median | runs |');
console.log('|---|---|---|');
for (const [k, label] of [
  ['streamMs', 'stream length as the page read it (ms)'],
  ['reads', 'body reads'],
  ['cpuMs', 'page main-thread CPU while streaming (ms)'],
  ['conversionMs', 'one conversion of the whole reply in the page (ms)'],
  ['lexingMs', 'of which one lexing pass (ms)'],
  ['ratio', 'ratio of the two'],
  ['longestFrameMs', 'longest frame (ms)'],
  ['longestFrameWorkMs', 'longest script work in one frame (ms)'],
  ['lastChunkToRenderMs', 'last chunk to the render of the whole reply (ms)'],
]) {
  console.log(`| ${label} | ${f(median(k))} | ${results.map((r) => f(r[k])).join(', ')} |`);
}
