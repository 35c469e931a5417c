// The Library page in the real window: its pictures (grid, list, the open details drawer)
// and an export that the window saves in the download directory.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';

import { By, until } from 'selenium-webdriver';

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
});
