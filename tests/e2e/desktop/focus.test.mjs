// The keyboard focus after a removal, in the real window: each journey is taken by the keyboard
// to the end of its removal (answered, the view settled), and the focus then rests on the place
// that takes the removed control's role, never on the page itself.

import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';

import { By, Key, until } from 'selenium-webdriver';

import { DesktopApp, ORIGIN, engineControl, test } from './harness.mjs';

const control = (name, body) => engineControl('POST', name, body);

let app;
before(async () => {
  await control('reset');
  app = await DesktopApp.start();
  await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
});
after(async () => {
  await app?.stop();
  await control('reset');
});

async function open(route, ready) {
  await app.driver.get(`${ORIGIN}${route}`);
  await app.waitForBridge();
  return app.driver.wait(until.elementLocated(ready), 15000, `${route} never showed ${ready}`);
}

// Focuses `element` and presses Enter on it, as a keyboard user does after Tab.
async function press(element) {
  await app.driver.executeScript('arguments[0].focus()', element);
  await app.driver.actions().sendKeys(Key.ENTER).perform();
}

const find = (css) => app.driver.wait(until.elementLocated(By.css(css)), 10000, `no ${css}`);
const count = (css) => app.driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);

// Answers the question on screen with its yes-answer, by the keyboard.
async function answerYes() {
  await press(await find('[role="alertdialog"] button[data-answer="yes"]'));
  await app.driver.wait(async () => (await count('[role="alertdialog"]')) === 0, 5000, 'the question stayed');
}

// The label of what has the focus ("<page>" for the page itself), once it is `expected`.
async function expectFocusOn(expected) {
  let now = '';
  await app.driver
    .wait(async () => {
      now = await app.driver.executeScript(`const a = document.activeElement;
        return !a || a === document.body ? '<page>' : a.getAttribute('aria-label') || a.textContent.trim();`);
      return now === expected;
    }, 5000)
    .catch(() => {
      throw new Error(`the focus is on ${now}, not on ${expected}`);
    });
  assert.notEqual(now, '<page>');
}

describe('the focus after a removal, in the real window', () => {
  test('Library: the selected tracks deleted', async () => {
    await open('/library', By.css('[data-testid="track-card"]'));
    await press(await find('[aria-label="Enter selection mode"]'));
    await press(await app.driver.findElement(By.xpath('//button[normalize-space()="Select All"]')));
    await press(await app.driver.findElement(By.xpath('//button[normalize-space()="Delete Selected"]')));
    await answerYes();
    await app.driver.wait(async () => (await count('[data-testid="track-card"]')) === 0, 10000, 'the tracks stayed');
    await expectFocusOn('Enter selection mode');
  });

  test("Chat: a message's Delete, pressed twice", async () => {
    const at = new Date().toISOString();
    const messages = ['one', 'two', 'three'].map((content, i) => ({ role: i % 2 === 0 ? 'user' : 'assistant', content }));
    await control('state', { conversations: [{ id: 'c1', title: 'Keys', pinned: false, updated_at: at, overrides: {}, messages }] });
    const articles = '[role="log"] [role="article"]';
    await open('/chat', By.css(articles));
    await app.driver.wait(async () => (await count(articles)) === 3, 10000, 'the messages never showed');
    // The message's actions show once it has the focus.
    const last = (await app.driver.findElements(By.css(articles)))[2];
    await app.driver.executeScript('arguments[0].focus()', last);
    await press(await last.findElement(By.css('[aria-label="Delete message"]')));
    await press(await find('[aria-label="Confirm delete message"]'));
    await app.driver.wait(async () => (await count(articles)) === 2, 10000, 'the message stayed');
    await expectFocusOn('Message input');
  });

  test("Studio: a session's Delete, the first then the only one", async () => {
    await control('state', {
      sessions: [
        { id: 's1', name: 'First', parameters: { genre: 'jazz' }, updated_at: '2026-01-05T15:07:00.000Z' },
        { id: 's2', name: 'Second', parameters: { genre: 'funk' }, updated_at: '2026-01-04T15:07:00.000Z' },
      ],
    });
    await open('/studio', By.css('[aria-label="Sessions"]'));
    await press(await find('[aria-label="Sessions"]'));
    await press(await find('[aria-label="Delete session First"]'));
    await answerYes();
    await app.driver.wait(async () => (await count('[aria-label="Delete session First"]')) === 0, 10000, 'First stayed');
    await expectFocusOn('Delete session Second');
    await press(await find('[aria-label="Delete session Second"]'));
    await answerYes();
    await app.driver.wait(async () => (await count('[aria-label^="Delete session"]')) === 0, 10000, 'Second stayed');
    await expectFocusOn('Save current session');
  });
});
