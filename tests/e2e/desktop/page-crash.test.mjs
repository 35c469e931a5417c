// The window's web process ends under it (a crash of the page's renderer): the window shows its
// start page again in a new web process, and says why in the log; a second end within a
// minute is logged and left alone, so nothing loops. The host itself runs on.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { APP, DesktopApp, engineControl, ORIGIN, sleep } from './harness.mjs';

const RELOADED = "the page's web process ended (it crashed or was killed); loading the start page again";
const LEFT_ALONE = "the page's web process ended again within a minute (it crashed or was killed); the page is not reloaded";

// Every process as {pid, ppid, name} (the name as the kernel keeps it, 15 characters at most).
function processes() {
  const all = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      all.push({ pid: Number(entry), ppid, name });
    } catch {
      // ended meanwhile
    }
  }
  return all;
}

// The application started by this test's WebDriver, and the web processes below it.
function applicationPid(app) {
  const real = fs.realpathSync(APP);
  const found = processes().filter((p) => p.ppid === app.driverProcess.pid).find((p) => {
    try {
      return fs.readlinkSync(`/proc/${p.pid}/exe`) === real;
    } catch {
      return false;
    }
  });
  assert.ok(found, 'the application runs under the driver');
  return found.pid;
}

function webProcesses(appPid) {
  const all = processes();
  const below = new Set([appPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) {
      if (below.has(p.ppid) && !below.has(p.pid)) {
        below.add(p.pid);
        grew = true;
      }
    }
  }
  return all.filter((p) => below.has(p.pid) && p.name.startsWith('WebKitWebProces')).map((p) => p.pid);
}

async function eventually(check, what, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    if (await check()) return;
  }
  assert.fail(`timed out waiting until ${what}`);
}

const count = (text, line) => text.split(line).length - 1;

describe('a window whose web process ends', () => {
  let app;
  let pid;
  before(async () => {
    app = await DesktopApp.start();
  });
  after(async () => {
    await app?.stop();
  });

  // The WebDriver session ends with the page's process, so from then on the page is watched
  // through what it asks of the engine, and the host through its log and its processes.
  test('shows its start page again, and the host runs on', async () => {
    // Away from the start page: Help asks the engine for nothing of the chat.
    await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
    await app.driver.get(`${ORIGIN}/help`);
    await app.waitForBridge();
    pid = applicationPid(app);
    const before = webProcesses(pid);
    assert.ok(before.length > 0, 'the window has a web process');
    app.driver = undefined;
    await engineControl('DELETE', 'requests');

    for (const web of before) process.kill(web, 'SIGKILL');
    await eventually(() => app.log().includes(RELOADED), 'the host logs why it reloads');
    await eventually(() => webProcesses(pid).some((p) => !before.includes(p)), 'a new web process runs');
    // The start page runs again: set-up being complete, it goes on to the Chat page, which
    // lists the conversations.
    await eventually(async () => (await engineControl('GET', 'requests'))
      .some((r) => r.path.includes('/conversations') && Object.entries(r.headers ?? {}).some(([k, v]) => k.toLowerCase() === 'origin' && v === ORIGIN)), 'the start page runs again');
    assert.equal(count(app.log(), RELOADED), 1);
    assert.equal(fs.existsSync(`/proc/${pid}`), true, 'the application runs on');
    await app.screenshot('page-crash-reloaded.png');
  });

  test('is left alone when it ends again within a minute', async () => {
    const before = webProcesses(pid);
    assert.ok(before.length > 0, 'the window has a web process');
    for (const web of before) process.kill(web, 'SIGKILL');
    await eventually(() => app.log().includes(LEFT_ALONE), 'the host logs that it does not reload');
    assert.equal(count(app.log(), RELOADED), 1, 'reloaded a second time within a minute');
    // No new web process is started for the view, and the application still runs.
    assert.deepEqual(webProcesses(pid).filter((p) => !before.includes(p)), []);
    assert.equal(fs.existsSync(`/proc/${pid}`), true);
    // It still ends the normal way.
    process.kill(pid, 'SIGTERM');
    await eventually(() => app.log().includes('the event loop has ended'), 'the application ended');
  });
});
