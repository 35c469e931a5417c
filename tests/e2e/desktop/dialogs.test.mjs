// The modal dialogs in the real window: the focus moves in, Tab keeps it inside, Escape closes
// the dialog and gives the focus back to the control that opened it; a picture of each open
// dialog at every page size.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { By, Key, until } from 'selenium-webdriver';

import { DesktopApp, ORIGIN, PAGE_SIZES, engineControl } from './harness.mjs';

const SERVER = {
  id: 'srv-a', name: 'Studio GPU', url: 'http://192.168.1.20:8000', api_key: '', max_concurrent: 2, priority: 1,
  enabled: true, is_default: true, is_preset: false, health_status: 'healthy', last_error: '',
  capabilities: ['text2music'], active_jobs: 0,
};

let app;
before(async () => {
  await engineControl('POST', 'reset');
  await engineControl('POST', 'state', { servers: [SERVER] });
  app = await DesktopApp.start();
  await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
});
after(async () => {
  await app?.stop();
});

const press = (...keys) => app.driver.actions({ async: true }).sendKeys(...keys).perform();

// What the focus is on: the label of the focused control, and whether it is inside the open
// dialog that is on top.
const focus = () => app.driver.executeScript(`
  const dialogs = [...document.querySelectorAll('dialog[open]')];
  const top = dialogs[dialogs.length - 1];
  const el = document.activeElement;
  return { label: el?.getAttribute('aria-label') ?? el?.textContent.trim() ?? '', dialogs: dialogs.length,
           inside: !!top && top !== el && top.contains(el) };`);

// The window at each page size with the dialog open, as dialog-<name>-<w>x<h>.png.
async function pictures(name) {
  for (const [width, height] of PAGE_SIZES) {
    await app.resize(width, height);
    await app.animationsEnded();
    await app.screenshotWindow(`dialog-${name}-${width}x${height}.png`);
  }
  await app.resize(1200, 800);
}

const CASES = [
  { name: 'studio-save', route: '/studio', opener: 'Save current session' },
  { name: 'library-drawer', route: '/library', opener: 'Morning Drive',
    by: By.css('[data-testid="track-card"][aria-label="Morning Drive"] button.title') },
  { name: 'chat-settings', route: '/chat', opener: 'Open chat settings' },
  { name: 'settings-remove', route: '/settings', opener: 'Remove Studio GPU', by: By.css('[data-testid="server-row"] button[title="Remove"]') },
];

describe('modal dialogs in the real window', () => {
  for (const c of CASES) {
    test(`${c.name}: focus in, Tab stays inside, Escape gives it back to the opener`, async () => {
      await app.driver.get(`${ORIGIN}${c.route}`);
      await app.waitForBridge();
      const opener = await app.driver.wait(until.elementLocated(c.by ?? By.css(`[aria-label="${c.opener}"]`)), 15000);
      await app.driver.wait(until.elementIsVisible(opener), 5000);
      await app.driver.executeScript('arguments[0].focus()', opener);
      await press(Key.ENTER);
      await app.driver.wait(async () => (await focus()).inside, 5000, 'the focus did not move into the dialog');
      await pictures(c.name);

      for (const key of [Key.TAB, Key.chord(Key.SHIFT, Key.TAB)]) {
        for (let i = 0; i < 12; i++) {
          await press(key);
          assert.ok((await focus()).inside, `the focus left the dialog after ${i + 1} presses`);
        }
      }
      // The page behind is inert.
      const helpTakesFocus = await app.driver.executeScript(
        "const a = document.querySelector('nav a[href=\"/help\"]'); a.focus(); return document.activeElement === a;");
      assert.equal(helpTakesFocus, false);

      await press(Key.ESCAPE);
      await app.driver.wait(async () => (await focus()).dialogs === 0, 5000, 'Escape did not close the dialog');
      await app.driver.wait(async () => (await focus()).label === c.opener, 5000,
        `the focus is not back on "${c.opener}"`);
    });
  }
});

// A page message shown while a dialog is open: drawn over the dialog, announced (its role is
// the one the page gives it) and clickable (a click on it is its own; the dialog stays).
const MESSAGE_CASES = [
  {
    name: 'library-drawer-toast', route: '/library', role: 'alert', text: 'Failed to rate track', message: '[data-testid="toast"]',
    open: async () => {
      const title = await app.driver.wait(until.elementLocated(
        By.css('[data-testid="track-card"][aria-label="Morning Drive"] button.title')), 15000);
      await app.driver.wait(until.elementIsVisible(title), 5000);
      await title.click();
      return app.driver.wait(until.elementLocated(By.css('dialog[open][aria-label^="Track details for"]')), 5000);
    },
    act: async (dialog) => {
      await engineControl('POST', 'fault', { method: 'PUT', path: '/api/v1/studio/tracks/*', status: 500, times: 1 });
      await dialog.findElement(By.css('[aria-label="Rate 2 of 5"]')).click();
    },
  },
  {
    name: 'studio-save-message', route: '/studio', role: 'status', text: 'Failed to save session', message: '[data-testid="session-message"]',
    open: async () => {
      const opener = await app.driver.wait(until.elementLocated(By.css('[aria-label="Save current session"]')), 15000);
      await app.driver.wait(until.elementIsVisible(opener), 5000);
      await opener.click();
      const dialog = await app.driver.wait(until.elementLocated(By.css('dialog[open]')), 5000);
      await dialog.findElement(By.css('input')).sendKeys('Synthwave EP');
      return dialog;
    },
    act: async (dialog) => {
      await engineControl('POST', 'fault', { method: 'POST', path: '/api/v1/studio/sessions', status: 500, body: 'db locked', times: 1 });
      const save = await dialog.findElements(By.xpath('.//button[normalize-space()="Save Session"]'));
      await save[0].click();
    },
  },
];

describe('a page message over an open dialog in the real window', () => {
  for (const c of MESSAGE_CASES) {
    test(`${c.name}: seen, announced and clickable, the dialog stays`, async () => {
      await app.driver.get(`${ORIGIN}${c.route}`);
      await app.waitForBridge();
      const dialog = await c.open();
      await c.act(dialog);
      const message = await app.driver.wait(until.elementLocated(By.css(c.message)), 10000);
      await app.driver.wait(async () => (await message.getText()) === c.text, 5000, `the message is not "${c.text}"`);
      // Drawn inside the dialog on top, so it is neither inert nor under the backdrop.
      const where = await app.driver.executeScript(`
        const m = arguments[0];
        const box = m.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        window.__clicks = [];
        document.addEventListener('click', (e) => window.__clicks.push(m.contains(e.target)), { capture: true });
        return { role: m.getAttribute('role'), inDialog: !!m.closest('dialog[open]'), hitsItself: m.contains(hit) };`, message);
      assert.deepEqual(where, { role: c.role, inDialog: true, hitsItself: true });
      assert.equal(await message.getAriaRole(), c.role);
      await app.screenshotWindow(`dialog-${c.name}.png`);
      await message.click();
      assert.deepEqual(await app.driver.executeScript('return window.__clicks'), [true]);
      assert.equal((await focus()).dialogs, 1, 'the click on the message closed the dialog');
      await press(Key.ESCAPE);
      await app.driver.wait(async () => (await focus()).dialogs === 0, 5000, 'Escape did not close the dialog');
    });
  }
});
