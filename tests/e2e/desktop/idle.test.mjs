// The real window left alone for half a minute, then every page used, against the fake engine
// on 127.0.0.1:8000. WebKit lets go of its JavaScript context of the command channel's answers
// some seconds after the last answer (12-16 s measured; docs/testing.md, "WebKit and the vptr
// check"): the window must live through that, and through everything the pages do afterwards,
// with no sanitizer report in the application's log. Half a minute is twice the longest of it.

import assert from 'node:assert/strict';
import { after, before } from 'node:test';

import webdriver from 'selenium-webdriver';

import { DesktopApp, ORIGIN, engineControl, sleep, test } from './harness.mjs';

const { By } = webdriver;
const IDLE_MS = 30_000;
const FAULT = /ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:/;

let app;
before(async () => {
  await engineControl('POST', 'reset');
  app = await DesktopApp.start();
});
after(async () => {
  await app?.stop();
  await engineControl('POST', 'reset');
});

// Waits until the page at `route` shows `ready` (a CSS selector).
const shows = (route, ready) => app.driver.wait(
  () => app.driver.executeScript(
    `const [route, ready] = arguments;
     const el = location.pathname === route && document.querySelector(ready);
     return !!el && el.getClientRects().length > 0;`,
    route, ready),
  15000, `${route} did not show ${ready}`);

// Clicks the tab of the main navigation, and waits until `ready` (a CSS selector) shows.
// Never the tab of the page shown: that click starts a navigation too, which, when it ends,
// takes the focus from the field the journey types into meanwhile (docs/testing.md, "The
// idle journey and the session bus"), and `ready` shows before it has ended.
async function openTab(label, route, ready) {
  const d = app.driver;
  assert.notEqual(await d.executeScript('return location.pathname'), route, `${route} is shown already`);
  await d.findElement(By.css(`nav[aria-label="Main navigation"] a[aria-label^="${label} (press"]`)).click();
  await shows(route, ready);
}

const textShows = (text) => app.driver.wait(
  () => app.driver.executeScript('return document.body.innerText.includes(arguments[0])', text), 15000,
  `"${text}" did not show`);

test('idle for half a minute, then every page in use', { timeout: IDLE_MS + 120_000 }, async () => {
  const d = app.driver;
  await d.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
  await d.get(`${ORIGIN}/help`);
  await app.waitForBridge();
  await shows('/help', 'article h1');
  assert.deepEqual(await app.invoke('plugin:window|title'), { ok: 'Plovex Music Studio' });

  await sleep(IDLE_MS);
  assert.doesNotMatch(app.log(), FAULT, 'the application reported a fault while idle');
  assert.deepEqual(await app.invoke('plugin:window|title'), { ok: 'Plovex Music Studio' });

  // Chat: a message sent and answered.
  await openTab('Chat', '/chat', 'textarea[aria-label="Message input"]');
  const field = await d.findElement(By.css('textarea[aria-label="Message input"]'));
  await field.sendKeys('after the pause');
  assert.equal(await d.executeScript('return arguments[0].value', field), 'after the pause', 'the message field lost keys');
  await d.findElement(By.css('button[aria-label="Send message"]')).click();
  await textShows('You said: after the pause');

  // Studio: a generation queued, polled to its results.
  await engineControl('POST', 'jobs', { statuses: ['queued', 'running', 'completed'] });
  await openTab('Studio', '/studio', 'textarea[placeholder^="Describe the style"]');
  await d.findElement(By.css('textarea[placeholder^="Describe the style"]')).sendKeys('idle synthwave');
  await d.findElement(By.css('button[aria-label="Generate music"]')).click();
  await d.wait(async () => (await d.findElements(By.css('[data-testid="variant-card"]'))).length > 0, 20000,
    'the results did not arrive');

  // Library: the engine's tracks, among them the one just made.
  await openTab('Library', '/library', '[data-testid="track-card"]');
  await textShows('Morning Drive');

  // Publish: its tabs, and the host's list of publishing servers read through the channel.
  await openTab('Publish', '/publish', '[role="tablist"]');
  assert.ok(Array.isArray((await app.invoke('list_publish_servers')).ok));

  // Settings and Help.
  await openTab('Settings', '/settings', '[data-testid="section-preferences"]');
  await openTab('Help', '/help', 'article h1');

  assert.doesNotMatch(app.log(), FAULT);
});
