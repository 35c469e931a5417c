// The window's web process ends under it (a crash of the page's renderer): the window shows its
// start page again in a new web process, and says why in the log. What the dead page had open
// goes with it: its question (a prompt) and the file chooser it asked for. A second end within a
// minute is reloaded only when the minute is up, so nothing loops and the window is never left
// dead. The host itself runs on.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { describe } from 'node:test';

import webdriver from 'selenium-webdriver';

import { DesktopApp, descendantsNamed, engineControl, ORIGIN, sleep, test } from './harness.mjs';

const { By, until } = webdriver;

const RELOADED = "the page's web process ended (it crashed or was killed); loading the start page again";
const LATER = /the page's web process ended again within a minute \(it crashed or was killed\); loading the start page again in (\d+) s/;
const DUE = 'a minute since the last reload: loading the start page again';
const CHOOSER_TITLE = 'Pick a take for the crash test';

// The web processes below the application.
const webProcesses = (appPid) => descendantsNamed(appPid, 'WebKitWebProces');

async function eventually(check, what, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    if (await check()) return;
  }
  assert.fail(`timed out waiting until ${what}`);
}

const count = (text, line) => text.split(line).length - 1;

// The visible X windows titled `title` (xdotool exits 1 when there is none).
function windowsTitled(app, title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], {
      env: { ...process.env, DISPLAY: app.env.DISPLAY },
      encoding: 'utf8',
    }).split('\n').filter(Boolean);
  } catch (e) {
    if (e.status === 1) return [];
    throw e;
  }
}

// The user's own hands on the X display: a click at a point of the screen, then keys.
function xdotool(app, ...args) {
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.env.DISPLAY }, timeout: 20000 });
}

// The start page ran again: set-up being complete, it goes on to the Chat page, which lists
// the conversations.
async function startPageRan() {
  return (await engineControl('GET', 'requests'))
    .some((r) => r.path.includes('/conversations') && Object.entries(r.headers ?? {}).some(([k, v]) => k.toLowerCase() === 'origin' && v === ORIGIN));
}

// The page's web processes are killed; the host logs why it reloads.
function killWebProcesses(pid) {
  const before = webProcesses(pid);
  assert.ok(before.length > 0, 'the window has a web process');
  for (const web of before) process.kill(web, 'SIGKILL');
  return before;
}

// The page's web processes killed, and the start page running again at once in a new one (the
// request log emptied first, so only the new page's requests count).
async function killAndSeeReload(app, pid) {
  await engineControl('DELETE', 'requests');
  const before = killWebProcesses(pid);
  await eventually(() => app.log().includes(RELOADED), 'the host logs why it reloads');
  await eventually(() => webProcesses(pid).some((p) => !before.includes(p)), 'a new web process runs');
  await eventually(startPageRan, 'the start page runs again');
}

// When the log line `line` was written, by the host's own clock (its log's time stamps), in ms.
function loggedAt(log, line) {
  const found = log.split('\n').find((l) => l.includes(line));
  assert.ok(found, `the log has no line "${line}"`);
  const stamp = /^\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})/.exec(found);
  assert.ok(stamp, `no time stamp on "${found}"`);
  return Date.parse(`${stamp[1]}Z`);
}

// Each test has an application of its own, which it ends. The WebDriver session ends with the
// page's process, so from then on the page is watched through what it asks of the engine and
// what the user's clicks and keys do, and the host through its log, its processes and the
// windows on the screen.
describe('a window whose web process ends', () => {
  test('shows its start page again, without the dead page\'s questions, and the host runs on', async () => {
    const app = await DesktopApp.start();
    try {
      const d = app.driver;
      await d.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
      await d.get(`${ORIGIN}/`);
      await app.waitForBridge();
      const field = await d.wait(until.elementLocated(By.css('textarea[aria-label="Message input"]')), 15000);
      // Where the message field is on the screen; the reloaded start page puts it there again.
      const { ok: inner } = await app.invoke('plugin:window|inner_position');
      const rect = await field.getRect();
      const at = [Math.round(inner.x + rect.x + rect.width / 2), Math.round(inner.y + rect.y + rect.height / 2)];

      // The page asks the shell for a file chooser and, while it shows, asks a question (the
      // rename prompt); neither is answered.
      await d.executeScript(`window.__PLOVEX__.invoke('plugin:dialog|open', { title: arguments[0] }).catch(() => {});
        setTimeout(() => { window.prompt('Rename conversation', 'before the crash'); }, 500);`, CHOOSER_TITLE);
      await eventually(() => windowsTitled(app, CHOOSER_TITLE).length === 1, 'the file chooser shows');
      await d.wait(until.alertIsPresent(), 15000, 'the question did not show');

      const pid = app.applicationPid();
      app.driver = undefined;

      await killAndSeeReload(app, pid);
      assert.equal(count(app.log(), RELOADED), 1);
      assert.equal(fs.existsSync(`/proc/${pid}`), true, 'the application runs on');
      await eventually(() => windowsTitled(app, CHOOSER_TITLE).length === 0, 'the dead page\'s file chooser is closed');
      await app.screenshot('page-crash-reloaded.png');

      // The reloaded page takes the user's click and keys: no question of the dead page sits
      // over it, and no chooser holds the window.
      await engineControl('DELETE', 'requests');
      const typed = 'typed after the crash';
      await eventually(async () => {
        xdotool(app, 'mousemove', String(at[0]), String(at[1]), 'click', '1');
        await sleep(300);
        xdotool(app, 'type', '--delay', '20', typed);
        xdotool(app, 'key', 'Return');
        for (let i = 0; i < 20; i++, await sleep(100)) {
          if ((await engineControl('GET', 'requests')).some((r) => r.method === 'POST' && JSON.stringify(r.body ?? '').includes(typed))) return true;
        }
        return false;
      }, 'the message typed into the reloaded page is sent', 20000);
    } finally {
      await app.stop();
    }
  });

  test('ends again within the minute: the start page comes back when the minute is up', { timeout: 240_000 }, async () => {
    const app = await DesktopApp.start();
    try {
      await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
      await app.driver.get(`${ORIGIN}/`);
      await app.waitForBridge();
      const pid = app.applicationPid();
      app.driver = undefined;

      // A first end, reloaded at once. The second comes once the reloaded page runs: a web
      // process killed again as it starts takes WebKit's own launcher down with it.
      await killAndSeeReload(app, pid);

      // A second one within the minute.
      await engineControl('DELETE', 'requests');
      const before = killWebProcesses(pid);
      await eventually(() => LATER.test(app.log()), 'the host logs when it reloads');
      const wait = Number(LATER.exec(app.log())[1]);
      assert.ok(wait > 0 && wait <= 60, `the reload waits ${wait} s`);
      assert.equal(count(app.log(), RELOADED), 1, 'reloaded a second time within a minute');
      // Not at once: no new web process for the view yet, and the application still runs.
      assert.deepEqual(webProcesses(pid).filter((p) => !before.includes(p)), []);
      assert.equal(fs.existsSync(`/proc/${pid}`), true);

      // When the minute since the first reload is up, the start page runs again.
      await eventually(() => app.log().includes(DUE), 'the host reloads when the minute is up', 90_000);
      await eventually(() => webProcesses(pid).some((p) => !before.includes(p)), 'a new web process runs');
      await eventually(startPageRan, 'the start page runs again');
      // Measured by the host's own clock, the minute is up, however busy the machine: the due
      // reload comes no sooner than a minute after the first (the log's stamps are in ms).
      const after = (loggedAt(app.log(), DUE) - loggedAt(app.log(), RELOADED)) / 1000;
      assert.ok(after >= 59.9, `reloaded ${after} s after the first reload, within its minute`);
      await app.screenshot('page-crash-reloaded-after-the-minute.png');

      // It still ends the normal way.
      process.kill(pid, 'SIGTERM');
      await eventually(() => app.log().includes('the event loop has ended'), 'the application ended');
    } finally {
      await app.stop();
    }
  });
});
