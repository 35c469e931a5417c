// The engine's life through the real application: with nothing on 127.0.0.1:8000 and an
// interpreter in the user's data directory, the application starts the engine, the page
// reaches it through the host, and the engine ends with the application; with an engine
// already listening, the application adopts it and leaves it running.
// Needs port 8000 to itself (its own test stage).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, describe } from 'node:test';

import { APP, DesktopApp, ROOT, sleep, test } from './harness.mjs';

const FAKE_ENGINE = path.join(ROOT, 'tests/fixtures/fake_engine.py');
const LAUNCH_ARGS = ['-m', 'uvicorn', 'plovex_music.server:app', '--host', '127.0.0.1', '--port', '8000',
  '--log-level', 'warning'];

// True when something accepts a connection on 127.0.0.1:8000.
function portAnswers() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port: 8000 });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function eventually(check, what, ms = 15000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    if (await check()) return;
  }
  assert.fail(`timed out waiting until ${what}`);
}

// An interpreter at the first place the application looks: it records how it was started,
// then becomes the fake engine on port 8000 (same process, so the recorded pid is the child),
// leaving a worker of its own behind in its process group (its pid in `.worker`).
function placeInterpreter(dirs) {
  const interpreter = path.join(dirs.data, 'plovex-studio/venv/bin/python3');
  fs.mkdirSync(path.dirname(interpreter), { recursive: true });
  const record = path.join(dirs.home, 'engine');
  fs.writeFileSync(interpreter, `#!/bin/sh
printf '%s\\n' "$@" > '${record}.args'
sleep 600 </dev/null >/dev/null 2>&1 &
echo $! > '${record}.worker'
echo $$ > '${record}.pid'
exec /usr/bin/python3 '${FAKE_ENGINE}' --port 8000 >/dev/null
`, { mode: 0o755 });
  return { interpreter, record };
}

function exists(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe('an engine started by the application', () => {
  let app;
  let placed;
  after(async () => {
    await app?.stop();
  });

  test('is started from the data directory with the launch line', async () => {
    assert.equal(await portAnswers(), false, 'port 8000 must be free for this suite');
    app = await DesktopApp.start({ prepare: (dirs) => { placed = placeInterpreter(dirs); } });
    await eventually(() => fs.existsSync(`${placed.record}.pid`), 'the interpreter ran');
    assert.deepEqual(fs.readFileSync(`${placed.record}.args`, 'utf8').trim().split('\n'), LAUNCH_ARGS);
    const pid = Number(fs.readFileSync(`${placed.record}.pid`, 'utf8'));
    const log = app.log();
    assert.ok(log.includes(`Starting backend with: ${placed.interpreter} -m uvicorn plovex_music.server:app`), log);
    assert.ok(log.includes(`Backend started (pid ${pid})`), log);
  });

  test('answers the page through the host', async () => {
    await eventually(portAnswers, 'the started engine listens');
    const health = await (await fetch('http://127.0.0.1:8000/api/v1/studio/health')).json();
    assert.deepEqual(await app.invoke('get_backend_status'),
      { ok: { server: health, status: 'connected', url: 'http://localhost:8000' } });
    assert.deepEqual(await app.invoke('ping_backend'), { ok: true });
  });

  test('ends with the application', async () => {
    const pid = Number(fs.readFileSync(`${placed.record}.pid`, 'utf8'));
    await app.quit();
    await eventually(() => app.log().includes('the event loop has ended'), 'the application ended');
    assert.ok(app.log().includes(`Shutting down backend (pid ${pid})`));
    await eventually(async () => !exists(pid) && !(await portAnswers()), 'the engine is gone');
  });
});

// The engine's pid and its worker's, once the interpreter has run.
async function startedEngine(record) {
  await eventually(() => fs.existsSync(`${record}.pid`) && fs.existsSync(`${record}.worker`), 'the interpreter ran');
  await eventually(portAnswers, 'the started engine listens');
  return { pid: Number(fs.readFileSync(`${record}.pid`, 'utf8')), worker: Number(fs.readFileSync(`${record}.worker`, 'utf8')) };
}

// The application's pid: the parent of the engine it started.
function parentOf(pid) {
  return Number(/^PPid:\s*(\d+)$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

describe('an application whose terminal hangs up', () => {
  let app;
  let engine;
  after(async () => {
    try {
      await app?.stop();
    } finally {
      // When the application failed to end it, the engine would hold port 8000 for the suites after.
      try {
        if (engine && exists(engine.pid)) process.kill(-engine.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  });

  test('ends as on SIGTERM and takes the engine and its process group with it', async () => {
    assert.equal(await portAnswers(), false, 'port 8000 must be free for this suite');
    let placed;
    app = await DesktopApp.start({ prepare: (dirs) => { placed = placeInterpreter(dirs); } });
    engine = await startedEngine(placed.record);
    const pid = parentOf(engine.pid);
    assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), fs.realpathSync(APP), 'the engine\'s parent is the application');
    app.driver = undefined;  // the session ends with the application
    process.kill(pid, 'SIGHUP');
    await eventually(() => app.log().includes('the event loop has ended'), 'the application ended');
    assert.ok(app.log().includes(`Shutting down backend (pid ${engine.pid})`), app.log());
    await eventually(async () => !exists(engine.pid) && !exists(engine.worker) && !(await portAnswers()),
      'the engine and its worker are gone');
  });
});

describe('an application killed outright', () => {
  const apps = [];
  let engine;
  after(async () => {
    const failed = [];
    for (const app of apps) await app.stop().catch((e) => failed.push(e));
    if (engine && exists(engine.pid)) process.kill(-engine.pid, 'SIGKILL');
    if (failed.length > 0) throw failed[0];
  });

  test('leaves its engine running, and the next start adopts it', async () => {
    assert.equal(await portAnswers(), false, 'port 8000 must be free for this suite');
    let placed;
    const first = await DesktopApp.start({ prepare: (dirs) => { placed = placeInterpreter(dirs); } });
    apps.push(first);
    engine = await startedEngine(placed.record);
    first.driver = undefined;
    const pid = parentOf(engine.pid);
    process.kill(pid, 'SIGKILL');
    await eventually(() => parentOf(engine.pid) !== pid, 'the engine has lost its parent');
    assert.equal(exists(engine.pid), true);
    assert.equal(exists(engine.worker), true);
    assert.equal(await portAnswers(), true);
    assert.ok(!first.log().includes('Shutting down backend'));

    const second = await DesktopApp.start();
    apps.push(second);
    assert.ok(second.log().includes('Backend already running on port 8000, skipping spawn'));
    assert.deepEqual(await second.invoke('ping_backend'), { ok: true });
  });
});

describe('an engine already listening', () => {
  let app;
  let engine;
  after(async () => {
    try {
      await app?.stop();
    } finally {
      engine?.kill('SIGKILL');
    }
  });

  test('is adopted and left running when the application ends', async () => {
    engine = spawn('/usr/bin/python3', [FAKE_ENGINE, '--port', '8000'], { stdio: 'ignore' });
    await eventually(portAnswers, 'the fake engine listens');
    let placed;
    app = await DesktopApp.start({ prepare: (dirs) => { placed = placeInterpreter(dirs); } });
    assert.ok(app.log().includes('Backend already running on port 8000, skipping spawn'));
    assert.deepEqual(await app.invoke('ping_backend'), { ok: true });
    await app.quit();
    await eventually(() => app.log().includes('the event loop has ended'), 'the application ended');
    assert.equal(fs.existsSync(`${placed.record}.args`), false, 'no interpreter may be started');
    assert.ok(!app.log().includes('Shutting down backend'));
    assert.equal(exists(engine.pid), true);
    assert.equal(await portAnswers(), true);
  });
});
