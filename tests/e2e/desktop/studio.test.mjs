// The Studio page in the real window against the fake engine on 127.0.0.1:8000: a generation
// queued from the page, polled to completion, its results drawn with their waveforms, and
// pictures of the page with results at both window sizes.

import assert from 'node:assert/strict';
import { after, before } from 'node:test';

import webdriver from 'selenium-webdriver';

import { DesktopApp, test } from './harness.mjs';

const { By, until } = webdriver;
const ENGINE = process.env.PLOVEX_E2E_ENGINE ?? 'http://127.0.0.1:8000';
const API = '/api/v1/studio';

const control = (name, body) =>
  fetch(`${ENGINE}/__control/${name}`, { method: 'POST', body: JSON.stringify(body ?? {}) }).then((r) => r.json());

let app;
before(async () => {
  await control('reset');
  app = await DesktopApp.start();
});
after(async () => {
  await app?.stop();
  await control('reset');
});

test('a generation from the studio ends in result cards with waveforms', async () => {
  const variants = [
    { id: 'trk-1', title: 'Morning Drive (take 2)', genre: 'synthwave', bpm: 118, key: 'C major', duration_seconds: 95, audio_url: `${API}/tracks/trk-1/audio` },
    { id: 'trk-2', title: 'Night Rain (take 1)', mood: 'dreamy', duration_seconds: 30, audio_url: `${API}/tracks/trk-2/audio` },
    { id: 'trk-3', genre: 'rock', duration_seconds: 42, audio_url: `${API}/tracks/trk-3/audio` },
  ];
  await control('jobs', { statuses: ['queued', 'completed'], result: { variants } });
  const files = await app.screenshotPage('/studio', {
    name: 'studio-results',
    act: async (d) => {
      await d.findElement(By.css('textarea[placeholder^="Describe the style"]')).sendKeys('dreamy synthwave, warm pads');
      await d.findElement(By.css('button[aria-label="Generate music"]')).click();
      await d.wait(async () => (await d.findElements(By.css('[data-testid="variant-card"]'))).length === 3, 15000,
        'the results did not arrive');
      // Every waveform decoded its audio in the window's own engine.
      await d.wait(async () => d.executeScript(
        `return [...document.querySelectorAll('[aria-label="Audio waveform"]')].every((w) => w.dataset.bars === '200')`),
        10000, 'the waveforms were not drawn');
      await d.executeScript(`document.querySelector('[data-testid="variant-card"]').closest('section').scrollIntoView()`);
      await d.wait(until.elementLocated(By.css('[data-testid="result-count"]')), 1000);
    },
  });
  assert.equal(files.length, 2);
  // The small window scrolled to the results too (the helper keeps one scroll position for both).
  assert.deepEqual(await app.resize(900, 600), { width: 900, height: 600 });
  await app.driver.executeScript(`document.querySelector('[data-testid="variant-card"]').scrollIntoView({ block: 'center' })`);
  await app.driver.executeAsyncScript('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
  await app.screenshotWindow('page-studio-results-900x600.png');
  await app.resize(1200, 800);
  const titles = await app.driver.executeScript(
    `return [...document.querySelectorAll('input[aria-label="Rename variant"]')].map((i) => i.value)`);
  assert.deepEqual(titles, ['Morning Drive (take 2)', 'Night Rain (take 1)', 'Variant 3']);
});
