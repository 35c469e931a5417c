// The Library page in the real window: its pictures (grid, list, the open details drawer)
// and an export that the window saves in the download directory.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';

import { By, Key, until } from 'selenium-webdriver';

import { DesktopApp, ORIGIN, PAGE_SIZES, test } from './harness.mjs';

const ENGINE = process.env.PLOVEX_E2E_ENGINE ?? 'http://127.0.0.1:8000';

async function control(name, body) {
  const res = await fetch(`${ENGINE}/__control/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  assert.ok(res.ok, `control ${name}: ${res.status}`);
}

let app;
before(async () => {
  await control('reset');
  // A track with everything the drawer shows.
  const state = await (await fetch(`${ENGINE}/__control/state`)).json();
  const full = { lyrics: 'Sunrise on the highway\nWindows down, radio on', notes: 'Mixed for the car.',
    credits: [{ name: 'Ada', role: 'producer' }, { name: 'Bo', role: 'vocalist' }] };
  await control('state', { tracks: state.tracks.map((t) => (t.id === 'trk-1' ? { ...t, ...full } : t)) });
  app = await DesktopApp.start();
  await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
});
after(async () => {
  await app?.stop();
});

const byLabel = (label) => By.css(`[aria-label="${label}"]`);

async function openLibrary() {
  await app.driver.get(`${ORIGIN}/library`);
  await app.waitForBridge();
  await app.driver.wait(until.elementLocated(By.css('[data-testid="track-card"]')), 15000, 'no track cards');
}

// Opens the drawer of a track and waits until it has slid in.
// `n` tracks made from the engine's first seeded one, newest first (Track 1 is the newest).
const manyTracks = (seeded, n) => Array.from({ length: n }, (_, k) => ({
  ...seeded[0], id: `t-${k + 1}`, title: `Track ${k + 1}`, credits: [],
  created_at: new Date(Date.UTC(2026, 0, 1) - (k + 1) * 60_000).toISOString(),
}));

// Waits until the page's first track (card or row) is `title`.
async function showsFirst(title) {
  const first = () => app.driver.executeScript(
    "return document.querySelector('[data-testid=\"track-card\"], [data-testid=\"track-row\"]')?.getAttribute('aria-label')");
  await app.driver.wait(async () => (await first()) === title, 15000, `the page does not start with ${title}`);
}

// Where the element labelled `label` stands once nothing moves it between two frames.
const settledBox = (label) => app.driver.executeAsyncScript(`const done = arguments[0];
  const element = document.querySelector('[aria-label="${label}"]');
  const frame = () => new Promise(requestAnimationFrame);
  (async () => {
    let last = '', now = JSON.stringify(element.getBoundingClientRect());
    while (now !== last) { last = now; await frame(); await frame(); now = JSON.stringify(element.getBoundingClientRect()); }
    done(JSON.parse(now));
  })();`);

async function openDrawer(title) {
  await click(By.css(`[aria-label="${title}"]`));
  await app.driver.wait(until.elementLocated(byLabel(`Track details for ${title}`)), 5000);
  await app.animationsEnded();
}

async function click(locator) {
  const el = await app.driver.wait(until.elementLocated(locator), 10000);
  await app.driver.wait(until.elementIsVisible(el), 5000);
  await el.click();
}

// The toast's text once it reads as `expected` (a RegExp or text).
async function toast(expected) {
  let text = '';
  await app.driver.wait(async () => {
    const found = await app.driver.findElements(By.css('[data-testid="toast"]'));
    text = found.length ? await found[0].getText() : '';
    return expected instanceof RegExp ? expected.test(text) : text === expected;
  }, 10000, `toast never read ${expected}`).catch(() => {
    throw new Error(`the toast reads "${text}", not ${expected}`);
  });
  return text;
}

// The window at each of the page sizes, as library-<name>-<w>x<h>.png.
async function pictures(name) {
  const files = [];
  for (const [width, height] of PAGE_SIZES) {
    await app.resize(width, height);
    await app.animationsEnded();
    files.push(await app.screenshotWindow(`library-${name}-${width}x${height}.png`));
  }
  await app.resize(1200, 800);
  return files;
}

describe('the library in the real window', () => {
  test('left from the set-up with its digit key, before set-up is complete, it loads its tracks', async () => {
    await app.driver.executeScript('localStorage.clear()');
    await app.driver.get(`${ORIGIN}/`);
    await app.waitForBridge();
    await app.driver.wait(until.elementLocated(By.xpath('//button[normalize-space()="Get Started"]')), 15000, 'no set-up');
    await app.driver.findElement(By.css('body')).sendKeys('3');
    await app.driver.wait(until.elementLocated(By.css('[data-testid="track-card"]')), 15000, 'the library never loaded its tracks');
    assert.equal(await app.driver.executeScript('return location.pathname'), '/library');
    await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
  });

  test('pictures of the grid, the list and the open drawer', async () => {
    await openLibrary();
    assert.equal((await pictures('grid')).length, 2);
    await click(byLabel('List view'));
    await app.driver.wait(until.elementLocated(By.css('[data-testid="track-row"]')), 5000);
    await pictures('list');
    await click(byLabel('Enter selection mode'));
    await click(By.css('[data-testid="track-row"] [aria-label="Select"]'));
    await pictures('selection');
    await click(byLabel('Exit selection mode'));
    await openDrawer('Morning Drive');
    await pictures('drawer');
    await app.driver.executeScript(
      "const body = document.querySelector('[role=dialog] .panel-body'); body.scrollTop = body.scrollHeight;");
    await pictures('drawer-end');
  });

  test('an export is saved in the download directory before success is shown', async () => {
    await openLibrary();
    const saved = path.join(app.dirs.download, 'Morning Drive.wav');
    const again = path.join(app.dirs.download, 'Morning Drive (1).wav');
    for (const file of [saved, again]) fs.rmSync(file, { force: true });
    const audio = Buffer.from(await (await fetch(`${ENGINE}/api/v1/studio/tracks/trk-1/audio`)).arrayBuffer());

    await openDrawer('Morning Drive');
    for (const [file, n] of [[saved, 1], [again, 2]]) {
      await click(By.xpath('//button[normalize-space()="Export"]'));
      await click(By.xpath('//button[@role="menuitem" and normalize-space()="WAV"]'));
      await toast('Exported as WAV');
      // Success is shown only once the file is there, whole.
      assert.ok(fs.existsSync(file), `${file} is missing when the page says it is saved`);
      assert.ok(fs.readFileSync(file).equals(audio), `${file} holds other bytes`);
      assert.equal(fs.readdirSync(app.dirs.download).filter((f) => f.startsWith('Morning Drive')).length, n);
      // The next toast must be a new one: wait until this one has gone.
      await app.driver.wait(async () => (await app.driver.findElements(By.css('[data-testid="toast"]'))).length === 0, 8000);
    }
  });

  test('a download the engine refuses is shown as a failed export, and nothing is saved', async () => {
    await openLibrary();
    const before = fs.readdirSync(app.dirs.download);
    await control('fault', { method: 'GET', path: '/api/v1/studio/exports/*', status: 404, body: 'gone', times: 1 });
    await openDrawer('Night Rain');
    await click(By.xpath('//button[normalize-space()="Export"]'));
    await click(By.xpath('//button[@role="menuitem" and normalize-space()="MP3"]'));
    await toast('Export failed: Download failed');
    assert.deepEqual(fs.readdirSync(app.dirs.download), before);
  });

  test('a save the window cannot make is shown as a failed export', async () => {
    await openLibrary();
    // The download directory is a file now: the shell cannot save there.
    fs.rmSync(app.dirs.download, { recursive: true, force: true });
    fs.writeFileSync(app.dirs.download, 'not a directory');
    try {
      await openDrawer('Iron Steps');
      await click(By.xpath('//button[normalize-space()="Export"]'));
      await click(By.xpath('//button[@role="menuitem" and normalize-space()="FLAC"]'));
      await toast(`Export failed: cannot save in the download directory ${app.dirs.download}`);
    } finally {
      fs.rmSync(app.dirs.download, { force: true });
      fs.mkdirSync(app.dirs.download, { recursive: true });
    }
  });

  test('the pagination bar stays under the pointer while a new page is drawn', async () => {
    const { tracks: seeded } = await (await fetch(`${ENGINE}/__control/state`)).json();
    await control('state', { tracks: manyTracks(seeded, 100) });
    try {
      for (const [width, height] of PAGE_SIZES) {
        await app.resize(width, height);
        await openLibrary();
        await showsFirst('Track 1');
        await app.driver.executeScript(`document.querySelector('[aria-label="Next page"]').scrollIntoView({ block: 'end' })`);
        const box = await settledBox('Next page');
        const at = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2), origin: 'viewport' };
        await app.driver.actions().move(at).click().perform();
        await showsFirst('Track 25');
        assert.deepEqual(await settledBox('Next page'), box, `the bar moved after the page change at ${width} x ${height}`);
        // The second click at the same spot goes to the next page, not into a track.
        await app.driver.actions().move(at).click().perform();
        await showsFirst('Track 49');
        assert.equal((await app.driver.findElements(By.css('[data-testid="track-drawer"]'))).length, 0);
      }
    } finally {
      await app.resize(1200, 800);
      await control('state', { tracks: seeded });
    }
  });

  test('nothing moves under the pointer when the page changes either way, onto a short last page', async () => {
    const { tracks: seeded } = await (await fetch(`${ENGINE}/__control/state`)).json();
    // 27 tracks: the second and last page holds 3.
    await control('state', { tracks: manyTracks(seeded, 27) });
    const drawers = async () => (await app.driver.findElements(By.css('[data-testid="track-drawer"]'))).length;
    try {
      for (const [width, height, view] of [[1280, 800, 'grid'], [1000, 700, 'grid'], [900, 600, 'list']]) {
        await app.resize(width, height);
        await openLibrary();
        if (view === 'list') await click(byLabel('List view'));
        await showsFirst('Track 1');
        // Down to the bar; cards drawn on the way can push it out of view again.
        for (let i = 0; i < 10; i++) {
          await app.driver.executeScript(`document.querySelector('[aria-label="Next page"]').scrollIntoView({ block: 'end' })`);
          if ((await settledBox('Next page')).bottom <= height) break;
        }
        for (const [label, title] of [['Next page', 'Track 25'], ['Previous page', 'Track 1']]) {
          const box = await settledBox(label);
          const at = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2), origin: 'viewport' };
          await app.driver.actions().move(at).click().perform();
          await showsFirst(title);
          assert.deepEqual(await settledBox(label), box, `${label} moved after the page change at ${width} x ${height} (${view})`);
          // The second click at the same spot finds the same button, now disabled, not a track.
          await app.driver.actions().move(at).click().perform();
          assert.equal(await app.driver.findElement(byLabel(label)).getAttribute('disabled'), 'true');
          assert.deepEqual(await settledBox(label), box);
          assert.equal(await drawers(), 0, `a track opened at ${width} x ${height} (${view})`);
        }
      }
    } finally {
      await app.resize(1200, 800);
      await control('state', { tracks: seeded });
    }
  });

  test('credits edited while a save is held reach the engine in the order made', async () => {
    const credits = async () => (await (await fetch(`${ENGINE}/__control/state`)).json()).tracks.find((t) => t.id === 'trk-2').credits;
    const holds = async () => (await (await fetch(`${ENGINE}/__control/holds`)).json());
    // The credits sit low in the drawer: each button is brought into view, and left to settle, first.
    const press = async (locator) => {
      const button = await app.driver.wait(until.elementLocated(locator), 10000);
      await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", button);
      await app.animationsEnded();
      await click(locator);
    };
    await openLibrary();
    await openDrawer('Night Rain');
    await press(By.xpath('//section[.//h4[normalize-space()="Credits"]]//button[normalize-space()="Add"]'));
    await press(By.xpath('//button[normalize-space()="Add Credit"]'));
    const names = () => app.driver.findElements(byLabel('Credit name'));
    await (await names())[0].sendKeys('Alice');
    await control('fault', { method: 'PUT', path: '/api/v1/studio/tracks/trk-2/credits', hold: 'credits', times: 1 });
    // Leaving the name saves [Alice]; the engine holds that save.
    await press(By.xpath('//button[normalize-space()="Add Credit"]'));
    await app.driver.wait(async () => (await holds()).credits?.reached, 10000, 'the first save never reached the engine');
    await (await names())[1].sendKeys('Bob');
    const roles = await app.driver.findElements(byLabel('Credit role'));
    await app.driver.executeScript("arguments[0].value = 'mixing'; arguments[0].dispatchEvent(new Event('change', { bubbles: true }))", roles[1]);
    await control('release', { hold: 'credits' });
    const last = [{ name: 'Alice', role: 'producer' }, { name: 'Bob', role: 'mixing' }];
    await app.driver.wait(async () => JSON.stringify(await credits()) === JSON.stringify(last), 10000,
      'the engine does not end with the last list');
  });

  test("the drawer's Edit, Save Changes and Cancel, by the keyboard, leave the focus on the control taking their role", async () => {
    const holds = async () => (await (await fetch(`${ENGINE}/__control/holds`)).json());
    // What has the focus: its tag and its label (its own, its label element's or its text).
    const focused = () => app.driver.executeScript(`
      const el = document.activeElement;
      const label = el?.getAttribute('aria-label') ?? el?.closest('label')?.firstChild?.textContent.trim() ?? el?.textContent.trim();
      return el === document.body ? 'the page' : el.tagName.toLowerCase() + ' ' + label;`);
    const focusIs = (expected) => app.driver.wait(async () => (await focused()) === expected, 5000)
      .catch(async () => assert.fail(`the focus is on ${await focused()}, not on ${expected}`));
    // Focuses the button of the drawer named `name` and presses Enter on it.
    const pressButton = async (name) => {
      const button = await app.driver.wait(until.elementLocated(By.xpath(`//dialog//button[normalize-space()="${name}"]`)), 10000);
      await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' }); arguments[0].focus()", button);
      await app.driver.actions({ async: true }).sendKeys(Key.ENTER).perform();
    };
    const formGone = () => app.driver.wait(async () => (await app.driver.findElements(byLabel('Edit track details'))).length === 0, 5000);

    await openLibrary();
    await openDrawer('Night Rain');
    await pressButton('Edit');
    await focusIs('input Title');
    await control('fault', { method: 'PUT', path: '/api/v1/studio/tracks/trk-2', hold: 'save', times: 1 });
    await pressButton('Save Changes');
    await app.driver.wait(async () => (await holds()).save?.reached, 10000, 'the save never reached the engine');
    // While the save runs its button is disabled, and the focus waits on the form.
    await focusIs('form Edit track details');
    await control('release', { hold: 'save' });
    await formGone();
    await focusIs('button Edit');
    await pressButton('Edit');
    await pressButton('Cancel');
    await formGone();
    await focusIs('button Edit');
  });
});
