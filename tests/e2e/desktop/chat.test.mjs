// The Chat page in the real window against the fake engine: a conversation with Markdown
// photographed at both sizes, the rename question asked through the web view's own text
// prompt (shown natively by WebKitGTK, answered here through WebDriver's alert API), and a
// link in a reply handed to the desktop's browser.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';

import webdriver from 'selenium-webdriver';

import { ARTIFACTS, DesktopApp, ORIGIN, PAGE_SIZES, ROOT, engineControl as control, test } from './harness.mjs';

const { By } = webdriver;

// Opens the sidebar's menu of a conversation, as a right click on its row does.
async function openMenu(title) {
  const row = await app.driver.findElement(By.xpath(`//aside//button[contains(., "${title}")]`));
  await app.driver.executeScript(`
    const row = arguments[0], box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', {
      bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }));`, row);
}

// Chooses "Rename" in a conversation's menu and answers the prompt that shows. The click is
// made from a page task of its own: a WebDriver click that opens a prompt reports the prompt
// as unexpected and, by the session's default rule, dismisses it.
async function rename(title) {
  await openMenu(title);
  const item = await app.driver.findElement(By.xpath('//*[@role="menuitem" and normalize-space()="Rename"]'));
  await app.driver.executeScript('const item = arguments[0]; setTimeout(() => item.click(), 0);', item);
  return app.driver.wait(webdriver.until.alertIsPresent(), 5000, 'no prompt showed');
}

const sse = (event, data) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();
const DOCS = 'https://example.org/plovex-docs';
const REPLY = [
  '## A plan for "Neon Streets"',
  '',
  'Here is a **synthwave** sketch with a *moody* hook:',
  '',
  '1. Intro: gated pads, 8 bars',
  '2. Verse: arpeggiated bass at `104 BPM`',
  '3. Chorus: wide saw leads',
  '',
  '```text',
  'tags: synthwave, retro, night drive',
  'tempo: 104',
  '```',
  '',
  '| Part | Bars |',
  '| --- | --- |',
  '| Intro | 8 |',
  '| Verse | 16 |',
  '',
  `More in the [production notes](${DOCS}).`,
].join('\n');

const CONVERSATIONS = [
  {
    id: 'c1',
    title: 'Neon Streets',
    pinned: false,
    updated_at: minutesAgo(3),
    overrides: {},
    messages: [
      { id: 'm1', role: 'user', content: 'Write a moody synth-pop track about city lights after midnight', timestamp: minutesAgo(4) },
      { id: 'm2', role: 'assistant', content: REPLY, timestamp: minutesAgo(3) },
    ],
  },
  { id: 'c2', title: 'Lo-fi study beats', pinned: true, updated_at: minutesAgo(60 * 5), overrides: {}, messages: [] },
  { id: 'c3', title: 'Afro-house anthem', pinned: false, updated_at: minutesAgo(60 * 24 * 2), overrides: {}, messages: [] },
];

let app;
before(async () => {
  await control('POST', 'reset');
  await control('POST', 'state', { conversations: CONVERSATIONS });
  app = await DesktopApp.start();
  await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
  await app.driver.get(`${ORIGIN}/chat`);
  await app.waitForBridge();
  await app.driver.wait(
    () => app.driver.executeScript(
      "return !!document.querySelector('[aria-label=\"Chat messages\"] table')"),
    15000, 'the conversation did not show');
});
after(async () => {
  await app?.stop();
  await control('POST', 'reset');
});

describe('the chat page in the real window', () => {
  test('a conversation with Markdown, at both sizes', async () => {
    for (const [width, height] of PAGE_SIZES) {
      assert.deepEqual(await app.resize(width, height), { width, height });
      await app.driver.executeAsyncScript(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
      await app.screenshotWindow(`chat-conversation-${width}x${height}.png`);
    }
    // At the smallest size: the sidebar as an overlay, and the settings dialog.
    const [, [width, height]] = PAGE_SIZES;
    await app.resize(width, height);
    const frames = () => app.driver.executeAsyncScript(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    await app.driver.findElement(By.css('button[aria-label="Open sidebar"]')).click();
    await app.driver.findElement(By.css('[role="dialog"][aria-label="Conversation sidebar"]'));
    await frames();
    await app.screenshotWindow(`chat-sidebar-overlay-${width}x${height}.png`);
    await app.driver.findElement(By.css('button[aria-label="Close sidebar"]')).click();
    await app.driver.findElement(By.css('button[aria-label="Open chat settings"]')).click();
    await app.driver.findElement(By.xpath('//*[@role="dialog"]//h2[normalize-space()="Chat Settings"]'));
    await frames();
    await app.screenshotWindow(`chat-settings-${width}x${height}.png`);
    await app.driver.findElement(By.xpath('//*[@role="dialog"]//button[normalize-space()="Cancel"]')).click();
    await app.resize(1200, 800);
    const shown = await app.driver.executeScript(`
      const log = document.querySelector('[aria-label="Chat messages"]');
      return ['h2', 'ol li', 'pre code', 'table td', 'a[href]'].map((s) => log.querySelectorAll(s).length);`);
    assert.deepEqual(shown, [1, 3, 1, 4, 1]);
  });

  test('rename asks through the web view\'s own prompt, shown in the window', async () => {
    // The page's scripts wait while the prompt is open: the window's place is read before.
    const { ok: pos } = await app.invoke('plugin:window|inner_position');
    const { ok: size } = await app.invoke('plugin:window|inner_size');
    const prompt = await rename('Afro-house anthem');
    assert.equal(await prompt.getText(), 'Rename conversation');
    const picture = await app.screenshot('chat-rename-prompt-screen.png');
    execFileSync('convert', [picture, '-crop', `${size.width}x${size.height}+${pos.x}+${pos.y}`, '+repage',
      path.join(ARTIFACTS, 'chat-rename-prompt.png')]);
    fs.rmSync(picture);
    await prompt.sendKeys('  Night drive  ');
    await prompt.accept();
    await app.driver.wait(
      () => app.driver.executeScript(
        "return [...document.querySelectorAll('aside button')].some((b) => b.textContent.includes('Night drive'))"),
      5000, 'the new title did not show');
    const state = await control('GET', 'state');
    assert.equal(state.conversations.find((c) => c.id === 'c3').title, 'Night drive');

    // A cancelled prompt changes nothing.
    await (await rename('Night drive')).dismiss();
    const log = await control('GET', 'requests');
    assert.equal(log.filter((r) => r.method === 'PUT').length, 1);
  });

  test('a link in a reply opens with the desktop\'s handler, and the page stays', async () => {
    const before = await app.driver.getCurrentUrl();
    await app.driver.findElement(By.xpath('//aside//button[contains(., "Neon Streets")]')).click();
    const link = await app.driver.wait(
      webdriver.until.elementLocated(By.xpath('//*[@aria-label="Chat messages"]//a[normalize-space()="production notes"]')),
      5000);
    await link.click();
    await app.driver.wait(async () => app.opened().length > 0, 5000, 'nothing was handed to the desktop');
    assert.deepEqual(app.opened(), [DOCS]);
    assert.equal(await app.driver.getCurrentUrl(), before);
  });

  test('mail links in a streamed reply keep their address only with the listed fields', async () => {
    // Each address of the table shared with the desktop's open rule, written three ways on a
    // line of its own: a Markdown link, an autolink and a raw link, each streamed apart.
    const table = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests/shell/mailto_spellings.json'), 'utf8')).addresses;
    const lines = table.map(({ address }, i) => {
      const html = address.replaceAll('&', '&amp;');
      return `Row ${i}: [mail](${html}) <${address}> <a href="${html}">mail</a>\n\n`;
    });
    await control('POST', 'chat', {
      chunks: [...lines.map((line) => sse('chunk', { delta: line })), sse('done', { message: { content: lines.join('') } })],
      delayMs: 0,
    });
    await app.driver.findElement(By.xpath('//aside//button[contains(., "Neon Streets")]')).click();
    const field = await app.driver.findElement(By.css('[aria-label="Message input"]'));
    await field.sendKeys('Where do I send my stems?', webdriver.Key.ENTER);
    const rows = () => app.driver.executeScript(`
      return [...document.querySelectorAll('[aria-label="Chat messages"] p')]
        .filter((p) => /^Row \\d+:/.test(p.textContent))
        .map((p) => [...p.querySelectorAll('a')].map((a) => a.getAttribute('href')));`);
    await app.driver.wait(async () => (await rows()).length === table.length, 15000, 'the reply did not show every line');
    await app.driver.wait(
      () => app.driver.executeScript(`return !document.querySelector('button[aria-label="Send message"]')?.disabled`),
      15000, 'the turn did not end');
    assert.deepEqual(await rows(), table.map(({ address, opens }) => Array(3).fill(opens ? address : null)));

    // A link that lost its address does nothing; one that kept it goes to the desktop.
    const before = app.opened().length;
    const refused = table.findIndex((row) => !row.opens);
    const kept = table.findIndex((row) => row.opens && row.address.includes('?'));
    const link = (i) => app.driver.findElement(
      By.xpath(`//*[@aria-label="Chat messages"]//p[starts-with(normalize-space(), "Row ${i}:")]/a[1]`));
    await (await link(refused)).click();
    await (await link(kept)).click();
    await app.driver.wait(async () => app.opened().length > before, 5000, 'nothing was handed to the desktop');
    assert.deepEqual(app.opened().slice(before), [table[kept].address]);
  });

  test('a failed turn whose reload fails too keeps the conversation open, the message not sent', async () => {
    await app.driver.findElement(By.xpath('//aside//button[contains(., "Neon Streets")]')).click();
    const heading = () => app.driver.executeScript("return [...document.querySelectorAll('h1')].map((h) => h.textContent.trim()).join('|')");
    await app.driver.wait(async () => (await heading()).includes('Neon Streets'), 10000, 'the conversation did not open');
    await control('POST', 'fault', { method: 'POST', path: '/api/v1/studio/conversations/c1/messages', status: 503, times: 1 });
    await control('POST', 'fault', { method: 'GET', path: '/api/v1/studio/conversations/c1', status: 503, times: 1 });
    const prompt = 'A long prompt about a slow-burning ballad with brushed drums, a warm upright bass and a late key change';
    const field = await app.driver.findElement(By.css('[aria-label="Message input"]'));
    await field.sendKeys(prompt, webdriver.Key.ENTER);
    const log = () => app.driver.findElement(By.css('[aria-label="Chat messages"]')).getText();
    await app.driver.wait(async () => /Not sent/.test(await log()), 15000, 'no message marked not sent');
    assert.match(await log(), new RegExp(prompt));
    assert.match(await log(), /city lights after midnight/);
    assert.ok((await heading()).includes('Neon Streets'), await heading());
  });

  test('while another conversation loads, none of the open one\'s messages are shown under its id; a message sent waits for its list', async () => {
    const seed = (id) => [0, 1, 2, 3].map((i) => ({
      id: `${id}-${i}`, role: i % 2 === 0 ? 'user' : 'assistant', content: `${id}${i} of the list`, timestamp: minutesAgo(10 - i) }));
    await control('POST', 'state', { conversations: [
      { id: 'a', title: 'Conversation A', pinned: false, updated_at: minutesAgo(1), overrides: {}, messages: seed('a') },
      { id: 'b', title: 'Conversation B', pinned: false, updated_at: minutesAgo(2), overrides: {}, messages: seed('b') },
    ] });
    // A visit lists the conversations again and opens the first.
    await app.driver.findElement(By.css('a[href="/help"]')).click();
    await app.driver.wait(webdriver.until.urlContains('/help'), 10000);
    await app.driver.findElement(By.css('a[href="/chat"]')).click();
    const log = () => app.driver.executeScript("return document.querySelector('[aria-label=\"Chat messages\"]')?.innerText ?? ''");
    const heading = () => app.driver.executeScript("return [...document.querySelectorAll('h1')].map((h) => h.textContent.trim()).join('|')");
    await app.driver.wait(async () => /a3 of the list/.test(await log()), 10000, 'A did not open');

    await control('POST', 'fault', { method: 'GET', path: '/api/v1/studio/conversations/b', hold: 'B', times: 1 });
    await control('DELETE', 'requests');
    await app.driver.findElement(By.xpath('//aside//button[contains(., "Conversation B")]')).click();
    await app.driver.wait(async () => (await control('GET', 'holds')).B?.reached, 10000, 'B was not asked for');
    await app.driver.wait(async () => (await heading()).includes('Conversation B'), 10000, 'the header did not name B');
    const shown = await app.driver.executeScript(
      "return [...document.querySelectorAll('[aria-label=\"Chat messages\"] [role=\"article\"]')].map((a) => a.textContent)");
    assert.deepEqual(shown, []);

    const field = await app.driver.findElement(By.css('[aria-label="Message input"]'));
    await field.sendKeys('hello from the window', webdriver.Key.ENTER);
    await control('POST', 'release', { hold: 'B' });
    await app.driver.wait(async () => /b3 of the list[\s\S]*hello from the window[\s\S]*You said: hello from the window/.test(await log()),
      15000, 'the message did not follow B\'s list');
    const changes = (await control('GET', 'requests'))
      .filter((r) => r.method !== 'OPTIONS' && /\/conversations\/[ab](\/|$)/.test(r.path))
      .map((r) => `${r.method} ${r.path.replace('/api/v1/studio', '')}`);
    assert.deepEqual(changes, ['GET /conversations/b', 'POST /conversations/b/messages']);
    const state = await control('GET', 'state');
    assert.deepEqual(state.conversations.find((c) => c.id === 'a').messages.map((m) => m.content), seed('a').map((m) => m.content));
  });
  describe('an action keeps the conversation, the message and the settings it was taken on', () => {
    const API = '/api/v1/studio';
    const log = () => app.driver.executeScript("return document.querySelector('[aria-label=\"Chat messages\"]')?.innerText ?? ''");
    const articles = () => app.driver.findElements(By.css('[aria-label="Chat messages"] [role="article"]'));
    const waitFor = (what, check, ms = 15000) => app.driver.wait(check, ms, what);
    const changes = async () => (await control('GET', 'requests'))
      .filter((r) => !['GET', 'OPTIONS'].includes(r.method) && r.path.startsWith(API))
      .map((r) => `${r.method} ${r.path.slice(API.length)} ${r.body ?? ''}`.trim());

    // The message's button `label`, its actions shown as the pointer over it shows them.
    async function messageButton(index, label) {
      const article = (await articles())[index];
      await app.driver.executeScript("arguments[0].dispatchEvent(new PointerEvent('pointerenter'))", article);
      return article.findElement(By.css(`button[aria-label="${label}"]`));
    }
    const answerQuestion = async () =>
      (await app.driver.findElement(By.xpath('//*[@role="alertdialog"]//button[normalize-space()="Confirm"]'))).click();
    // The two clicks of a delete (with the question's Continue when later messages go too).
    async function deleteMessage(index, later) {
      await (await messageButton(index, 'Delete message')).click();
      if (later) await answerQuestion();
      await (await messageButton(index, 'Confirm delete message')).click();
    }
    // A new visit of the chat with these conversations: the first one opens.
    async function visit(conversations, shown) {
      await control('POST', 'state', { conversations });
      await app.driver.findElement(By.css('a[href="/help"]')).click();
      await app.driver.wait(webdriver.until.urlContains('/help'), 10000);
      await app.driver.findElement(By.css('a[href="/chat"]')).click();
      await waitFor('the first conversation did not open', async () => shown.test(await log()));
    }
    const holdLoad = (id, hold, extra = {}) =>
      control('POST', 'fault', { method: 'GET', path: `${API}/conversations/${id}`, hold, times: 1, ...extra });
    const reached = (hold) => waitFor(`nothing reached ${hold}`, async () => (await control('GET', 'holds'))[hold]?.reached);
    const row = (title) => app.driver.findElement(By.xpath(`//aside//button[contains(., "${title}")]`));
    const conversation = (id, title, minutes, extra = {}) =>
      ({ id, title, pinned: false, updated_at: minutesAgo(minutes), overrides: {}, messages: [], ...extra });
    const seed = (prefix, id) => [0, 1, 2, 3].map((i) =>
      ({ ...(id && { id }), role: i % 2 === 0 ? 'user' : 'assistant', content: `${prefix}${i} said`, timestamp: minutesAgo(10 - i) }));

    test('a delete during a reload, the messages without ids or with one id, sends nothing', async () => {
      for (const id of [undefined, 'same']) {
        await visit([conversation('c1', 'Same ids', 1, { messages: seed('x', id) })], /x3 said/);
        await holdLoad('c1', `reload-${id}`);
        await control('DELETE', 'requests');
        await (await row('Same ids')).click();
        await reached(`reload-${id}`);
        await deleteMessage(3, false);
        // A message more in the answer: the page shows when the reload has answered.
        const more = [...seed('x', id), { ...(id && { id }), role: 'user', content: 'x4 said' }];
        await control('POST', 'state', { conversations: [conversation('c1', 'Same ids', 1, { messages: more })] });
        await control('POST', 'release', { hold: `reload-${id}` });
        await waitFor('the reload did not show', async () => /x4 said/.test(await log()));
        assert.deepEqual(await changes(), []);
        assert.equal((await articles()).length, 5);
        const state = await control('GET', 'state');
        assert.equal(state.conversations[0].messages.length, 5);
      }
    });

    test('an edit and a delete of messages sent in this session, during a reload, find them by their place', async () => {
      for (const action of ['delete', 'edit']) {
        await visit([conversation('c1', `Fresh ${action}`, 1)], /What kind of music/);
        const field = await app.driver.findElement(By.css('[aria-label="Message input"]'));
        await field.sendKeys('hello', webdriver.Key.ENTER);
        await waitFor('no reply', async () => /You said: hello/.test(await log()));
        await waitFor('the turn did not end', () =>
          app.driver.executeScript(`return !document.querySelector('button[aria-label="Send message"]')?.disabled`));
        await holdLoad('c1', `reload-${action}`);
        await control('DELETE', 'requests');
        await deleteMessage(1, false);
        await reached(`reload-${action}`);
        if (action === 'delete') {
          await deleteMessage(0, true);
        } else {
          await (await messageButton(0, 'Edit message')).click();
          await answerQuestion();
          const editor = await app.driver.findElement(By.css('[aria-label="Edit message content"]'));
          await editor.clear();
          await editor.sendKeys('hello edited');
          await (await app.driver.findElement(By.xpath('//button[normalize-space()="Save"]'))).click();
        }
        await control('POST', 'release', { hold: `reload-${action}` });
        const second = action === 'delete' ? 'DELETE /conversations/c1/messages/0' : 'PUT /conversations/c1/messages/0 {"content":"hello edited","role":"user"}';
        await waitFor(`no ${second}`, async () => (await changes()).length === 2);
        assert.deepEqual(await changes(), ['DELETE /conversations/c1/messages/1', second]);
        const shown = action === 'delete' ? /^(?![\s\S]*hello)[\s\S]*What kind of music/ : /hello edited/;
        await waitFor('the list did not follow', async () => shown.test(await log()));
      }
    });

    test('a message sent while its conversation loads carries that conversation\'s settings', async () => {
      await visit([
        conversation('c1', 'One', 1, { messages: seed('a'), overrides: { system_prompt: 'C1 PROMPT', temperature: 1.5 } }),
        conversation('c2', 'Two', 2, { messages: seed('b'), overrides: { top_p: 0.5 } }),
      ], /a3 said/);
      await holdLoad('c2', 'two');
      await control('DELETE', 'requests');
      await (await row('Two')).click();
      await reached('two');
      const field = await app.driver.findElement(By.css('[aria-label="Message input"]'));
      await field.sendKeys('hello two', webdriver.Key.ENTER);
      await (await row('One')).click();
      await control('POST', 'release', { hold: 'two' });
      await waitFor('the message was not sent', async () => (await changes()).length === 1);
      assert.deepEqual(await changes(), ['POST /conversations/c2/messages {"content":"hello two","role":"user","top_p":0.5}']);
      assert.doesNotMatch(await log(), /hello two/);
      assert.match(await log(), /a3 said/);
    });
  });
});
