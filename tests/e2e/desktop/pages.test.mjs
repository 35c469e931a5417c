// One picture of every page of the application in the real window, at the size the window
// opens at and at its smallest, against the fake engine: build/e2e-artifacts/page-*.png, for
// the developer to look at. A new page adds its route (and the selector of an element that
// shows once the page has drawn its content) to PAGES.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before } from 'node:test';

import { By } from 'selenium-webdriver';

import { DesktopApp, PAGE_SIZES, engineControl, test } from './harness.mjs';

// The chat shows the conversation seeded below: its messages are the page's articles (an
// element with that role; the empty state's heading shows only until the list has answered).
const PAGES = [
  { route: '/chat', ready: '[aria-label="Chat messages"] [role="article"]' },
  { route: '/studio' },
  { route: '/library', ready: '[data-testid="track-card"]' },
  { route: '/publish', ready: '[role="tablist"]' },
  { route: '/settings', ready: '[data-testid="section-preferences"]' },
  { route: '/help', ready: 'article h1' },
];

// The engine as the pictures show it, whatever the files run before left in it: its own
// tracks, and one conversation with a question and its answer.
const now = new Date().toISOString();
const CONVERSATION = {
  id: 'conv-pages', title: 'Night drive', pinned: false, updated_at: now, overrides: {},
  messages: [
    { id: 'm-1', role: 'user', content: 'A synthwave track for a night drive', timestamp: now },
    { id: 'm-2', role: 'assistant', content: 'Neon pads, a steady 100 BPM pulse and a gated snare.', timestamp: now },
  ],
};

let app;
before(async () => {
  await engineControl('POST', 'reset');
  await engineControl('POST', 'state', { conversations: [CONVERSATION] });
  app = await DesktopApp.start();
});
after(async () => {
  await app?.stop();
  await engineControl('POST', 'reset');
});

// The picture has the window's size and shows more than one flat colour.
function checkPictures(files) {
  assert.equal(files.length, PAGE_SIZES.length);
  for (const [i, file] of files.entries()) {
    const [width, height, colours] = execFileSync('identify', ['-format', '%w %h %k', file], { encoding: 'utf8' })
      .split(' ').map(Number);
    assert.deepEqual([width, height], PAGE_SIZES[i], file);
    assert.ok(colours > 8, `${file} is nearly blank (${colours} colours)`);
  }
}

for (const { route, ready } of PAGES) {
  test(`a picture of ${route}`, async () => {
    checkPictures(await app.screenshotPage(route, { ready }));
  });
}

// A field with the focus shows the theme's focus outline in the real window (the studio's
// fields once tinted their border instead).
test('a picture of /studio with the focus in a field', async () => {
  const files = await app.screenshotPage('/studio', {
    name: 'studio-focused-field',
    act: async (driver) => {
      await driver.findElement(By.css('textarea.studio-input, input.studio-input')).click();
    },
  });
  checkPictures(files);
  const outline = await app.driver.executeScript(`
    const field = document.activeElement;
    const style = getComputedStyle(field);
    return [field.classList.contains('studio-input'), style.outlineStyle, style.outlineWidth, style.outlineOffset];`);
  assert.deepEqual(outline, [true, 'solid', '2px', '2px']);
});

// The first-run set-up, one picture per step: the wizard starts at its welcome on each load
// and is walked to the step with its own controls. Its local checks ask the engine on
// 127.0.0.1:8000 (and a chat-model server on port 11434, when one listens).
const oneStepShown = (driver) => driver.wait(
  () => driver.executeScript("return document.querySelectorAll('section.step').length === 1"), 5000);
const press = (text) => async (driver) => {
  await oneStepShown(driver);
  await driver.findElement(By.xpath(`//section[contains(@class,'step')]//button[normalize-space()='${text}']`)).click();
};
const chooseMode = (mode) => (driver) => driver.findElement(By.css(`[data-mode="${mode}"] .mode-pick`)).click();
const typeUrl = (url) => (driver) => driver.findElement(By.id('setup-server-url')).sendKeys(url);
const textShows = (text) => (driver) => driver.wait(
  () => driver.executeScript('return document.body.innerText.includes(arguments[0])', text), 10000);
const checksDone = async (driver) => {
  await oneStepShown(driver);
  await driver.wait(() => driver.executeScript('return !document.querySelector(\'[data-status="checking"]\')'), 10000);
};

const SETUP_STEPS = [
  { name: 'setup-0-welcome', walk: [] },
  {
    name: 'setup-1-server',
    walk: [press('Get Started'), chooseMode('server'), typeUrl('http://127.0.0.1:8000'), press('Test'),
      textShows('Connected successfully')],
  },
  { name: 'setup-2-local', walk: [press('Get Started'), press('Next'), checksDone] },
  { name: 'setup-3-summary', walk: [press('Get Started'), press('Next'), checksDone, press('Next')] },
];

for (const { name, walk } of SETUP_STEPS) {
  test(`a picture of /setup: ${name}`, async () => {
    const files = await app.screenshotPage('/setup', {
      setupDone: false,
      name,
      act: async (driver) => {
        for (const action of walk) await action(driver);
        await oneStepShown(driver);
        // The status lines' entry animation ends.
        await app.animationsEnded();
      },
    });
    checkPictures(files);
  });
}
