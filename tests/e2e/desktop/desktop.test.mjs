// The real application window, driven through WebKitWebDriver: window, interface, command
// channel, page permissions, file scope, links and the refusal of foreign callers.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe } from 'node:test';

import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';

import { APP, DesktopApp, homeEnv, makeHome, ORIGIN, ROOT, sleep, test } from './harness.mjs';

const ENGINE = process.env.PLOVEX_E2E_ENGINE ?? 'http://127.0.0.1:8000';

let app;
before(async () => {
  app = await DesktopApp.start();
});
after(async () => {
  await app?.stop();
});

describe('the main window', () => {
  test('has its title and opens at 1200 x 800', async () => {
    assert.deepEqual(await app.invoke('plugin:window|title'), { ok: 'Plovex Music Studio' });
    assert.deepEqual(await app.invoke('plugin:window|inner_size'), { ok: { width: 1200, height: 800 } });
    const viewport = await app.driver.executeScript('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(viewport, [1200, 800]);
  });

  test('shows the interface from the private scheme', async () => {
    assert.ok((await app.driver.getCurrentUrl()).startsWith(`${ORIGIN}/`));
    await app.driver.wait(
      () => app.driver.executeScript('return document.body && document.body.innerText.trim().length > 0'),
      10000,
      'the interface drew nothing',
    );
    const file = await app.screenshot('desktop-start.png');
    assert.ok(fs.statSync(file).size > 1000, 'the screenshot is empty');
  });

  test('a reload at a deep link draws that route', async () => {
    // Past the first-run set-up, so the route is not redirected to it.
    await app.driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
    await app.driver.get(`${ORIGIN}/studio`);
    await app.waitForBridge();
    await app.driver.navigate().refresh();
    await app.waitForBridge();
    assert.equal(await app.driver.executeScript('return location.pathname'), '/studio');
    await app.driver.wait(
      () => app.driver.executeScript('return document.body.innerText.trim().length > 0'),
      10000,
      'the route drew nothing',
    );
    await app.screenshot('desktop-deep-link.png');
    await app.driver.get(`${ORIGIN}/`);
    await app.waitForBridge();
  });

  test('cannot be made smaller than 900 x 600, and has no maximum', async () => {
    assert.deepEqual(await app.resize(400, 300), { width: 900, height: 600 });
    assert.deepEqual(await app.resize(1500, 1100), { width: 1500, height: 1100 });
    assert.deepEqual(await app.resize(1200, 800), { width: 1200, height: 800 });
  });
});

describe('the command channel', () => {
  test('the page finds the bridge, and no other global object of the shell', async () => {
    const found = await app.driver.executeScript(`return {
      invoke: typeof window.__PLOVEX__?.invoke,
      frozen: Object.isFrozen(window.__PLOVEX__),
      listed: Object.keys(window).filter((k) => /plovex/i.test(k)),
    }`);
    assert.deepEqual(found, { invoke: 'function', frozen: true, listed: [] });
  });

  const cases = [
    ['an unknown command', 'no_such_command', {}, { err: 'Command no_such_command not found' }],
    ['a name differing only in case', 'GET_APP_VERSION', {}, { err: 'Command GET_APP_VERSION not found' }],
    ['an allowed plugin command', 'plugin:window|is_resizable', {}, { ok: true }],
    ['a plugin command outside the grants', 'plugin:fs|remove', { path: '/tmp/x' },
      { err: 'Command plugin:fs|remove not allowed by ACL' }],
    ['the dialog plugin\'s confirm', 'plugin:dialog|confirm', { message: 'Sure?' },
      { err: 'Command plugin:dialog|confirm not allowed by ACL' }],
    ['a window of another label', 'plugin:window|inner_size', { label: 'other' }, { err: 'window not found: other' }],
    ['the app plugin\'s version', 'plugin:app|version', {}, { ok: '0.2.0' }],
    ['a granted command nothing implements', 'plugin:tray|new', {}, { err: 'Command plugin:tray|new not supported' }],
    ['running a program', 'plugin:shell|execute', { program: 'sh' }, { err: 'program not allowed: sh' }],
  ];
  for (const [name, command, args, expected] of cases) {
    test(name, async () => {
      assert.deepEqual(await app.invoke(command, args), expected);
    });
  }

  test('host commands answer through the bridge', async () => {
    assert.deepEqual(await app.invoke('get_app_version'), { ok: '0.2.0' });
    assert.deepEqual(await app.invoke('get_backend_url'), { ok: 'http://localhost:8000' });
  });

  test('the engine status comes from the engine', async () => {
    const health = await (await fetch(`${ENGINE}/api/v1/studio/health`)).json();
    const status = await app.invoke('get_backend_status');
    assert.deepEqual(status, { ok: { server: health, status: 'connected', url: 'http://localhost:8000' } });
  });

  test('events reach the page\'s listeners until they stop listening', async () => {
    const seen = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      (async () => {
        const bridge = window.__PLOVEX__;
        const seen = [];
        // Events come in the order they were sent: a last one, once seen, says that every
        // earlier one that was to come has come.
        const settle = async () => {
          let arrived;
          const last = new Promise((r) => (arrived = r));
          const stopLast = await bridge.listen('e2e:last', () => arrived());
          await bridge.emit('e2e:last', null);
          await last;
          await stopLast();
        };
        const stop = await bridge.listen('e2e:ping', (m) => seen.push([m.event, m.payload]));
        await bridge.emit('e2e:ping', { n: 1 });
        await bridge.invoke('plugin:event|emit_to', { target: 'main', event: 'e2e:ping', payload: 2 });
        await bridge.invoke('plugin:event|emit_to', { target: 'elsewhere', event: 'e2e:ping', payload: 3 });
        await bridge.emit('e2e:other', 4);
        await settle();
        await stop();
        await bridge.emit('e2e:ping', 5);
        await settle();
        return seen;
      })().then(done, (e) => done('error: ' + e.message));`);
    assert.deepEqual(seen, [['e2e:ping', { n: 1 }], ['e2e:ping', 2]]);
  });

  test('calls in flight at once are each answered', async () => {
    const answers = await app.driver.executeAsyncScript(`const done = arguments[0];
      Promise.allSettled([
        window.__PLOVEX__.invoke('get_app_version'),
        window.__PLOVEX__.invoke('plugin:path|join', { paths: ['/a', 'b', '../c'] }),
        window.__PLOVEX__.invoke('nope'),
        window.__PLOVEX__.invoke('plugin:window|title'),
      ]).then((r) => done(r.map((x) => x.status === 'fulfilled' ? x.value : 'error: ' + x.reason.message)));`);
    assert.deepEqual(answers, ['0.2.0', '/a/c', 'error: Command nope not found', 'Plovex Music Studio']);
  });
});

describe('arguments nested too deep', () => {
  test('are refused by the command that reads them, and the host answers on', async () => {
    // [depth, emit's answer, the depth its listener received, greet's answer, a command that
    // ignores the argument, a command after them]
    const answers = await app.driver.executeAsyncScript(`const done = arguments[0];
      const bridge = window.__PLOVEX__;
      const nested = (depth) => { let v = 1; for (let i = 0; i < depth; i++) v = [v]; return v; };
      const depthOf = (v) => { let d = 0; for (; Array.isArray(v); v = v[0]) d++; return d; };
      const call = (command, args) => bridge.invoke(command, args).then((ok) => ({ ok }), (e) => ({ err: e.message }));
      (async () => {
        let received;
        const stop = await bridge.listen('e2e:deep', (m) => received(depthOf(m.payload)));
        const out = [];
        for (const depth of [127, 128, 5000]) {
          const delivered = new Promise((r) => (received = r));
          const emitted = await call('plugin:event|emit', { event: 'e2e:deep', payload: nested(depth) });
          out.push([depth, emitted, 'ok' in emitted ? await delivered : null, await call('greet', { name: nested(depth) }),
            await call('get_app_version', { ignored: nested(depth) }), await call('get_backend_url')]);
        }
        await stop();
        return out;
      })().then(done, (e) => done('error: ' + e.message));`);
    const tooDeep = (key, command) => ({ err: `invalid args \`${key}\` for command \`${command}\`: recursion limit exceeded` });
    const after = [{ ok: '0.2.0' }, { ok: 'http://localhost:8000' }];
    assert.deepEqual(answers, [
      [127, { ok: null }, 127, { err: 'invalid args `name` for command `greet`: invalid type: sequence, expected a string' }, ...after],
      [128, tooDeep('payload', 'emit'), null, tooDeep('name', 'greet'), ...after],
      [5000, tooDeep('payload', 'emit'), null, tooDeep('name', 'greet'), ...after],
    ]);
  });
});

describe('the file scope', () => {
  test('reads in the download directory, nowhere else', async () => {
    const inside = path.join(app.dirs.download, 'notes.txt');
    const outside = path.join(app.dirs.home, 'secret.txt');
    fs.writeFileSync(inside, 'inside the scope\n');
    fs.writeFileSync(outside, 'not for the page\n');
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: inside }), { ok: 'inside the scope\n' });
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: outside }), {
      err: `forbidden path: ${outside}`,
    });
    const escape = `${app.dirs.download}/../secret.txt`;
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: escape }), {
      err: `forbidden path: ${escape}`,
    });
  });

  test('creates the application data directory and writes below it', async () => {
    assert.deepEqual(await app.invoke('plugin:fs|mkdir', { path: app.dirs.appData, recursive: true }), { ok: null });
    assert.deepEqual(await app.invoke('plugin:fs|exists', { path: app.dirs.appData }), { ok: true });
    const file = path.join(app.dirs.appData, 'notes', 'a.txt');
    assert.deepEqual(await app.invoke('plugin:fs|mkdir', { path: path.dirname(file) }), { ok: null });
    assert.deepEqual(await app.invoke('plugin:fs|write_text_file', { path: file, data: 'one\ntwo\n' }), { ok: null });
    assert.equal(fs.readFileSync(file, 'utf8'), 'one\ntwo\n');
  });

  test('a link leading out of a scope is refused', async () => {
    const outside = path.join(app.dirs.home, 'secret.txt');
    fs.writeFileSync(outside, 'not for the page\n');
    const link = path.join(app.dirs.music, 'link.txt');
    fs.rmSync(link, { force: true });
    fs.symlinkSync(outside, link);
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: link }), { err: `forbidden path: ${link}` });
  });
});

describe('links and navigation', () => {
  test('a target="_blank" https link opens in the desktop\'s browser and the page stays', async () => {
    const before = await app.driver.getCurrentUrl();
    await app.driver.executeScript(`
      const a = document.createElement('a');
      a.id = 'e2e-link'; a.href = 'https://example.com/plovex?x=1'; a.target = '_blank'; a.textContent = 'external';
      a.style = 'position:fixed;top:10px;left:10px;z-index:99999;background:#fff;padding:8px';
      document.body.appendChild(a);`);
    await app.driver.findElement({ id: 'e2e-link' }).click();
    await app.driver.wait(async () => app.opened().length > 0, 5000, 'nothing was handed to the desktop');
    assert.deepEqual(app.opened(), ['https://example.com/plovex?x=1']);
    assert.equal(await app.driver.getCurrentUrl(), before);
    await app.driver.executeScript('document.getElementById("e2e-link").remove()');
  });

  test('a mail address opens only with the listed fields, however it spells the others', async () => {
    const table = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests/shell/mailto_spellings.json'), 'utf8')).addresses;
    const before = app.opened().length;
    for (const { address, opens } of table) {
      assert.deepEqual(await app.invoke('plugin:shell|open', { path: address }),
        opens ? { ok: null } : { err: `Scoped shell IO error: ${address} is not allowed to open` }, address);
    }
    const expected = table.filter((row) => row.opens).map((row) => row.address);
    await app.driver.wait(async () => app.opened().length >= before + expected.length, 10000,
      'not every address that opens was handed to the desktop');
    // Each is handed over by a process of its own: in any order.
    assert.deepEqual(app.opened().slice(before).sort(), expected.sort());
  });

  test('a file the page saves through a download link lands in the download directory', async () => {
    const before = await app.driver.getCurrentUrl();
    fs.writeFileSync(path.join(app.dirs.download, 'export.txt'), 'an older file');
    await app.driver.executeScript(`
      const url = URL.createObjectURL(new Blob(['exported track data'], { type: 'application/octet-stream' }));
      const a = document.createElement('a');
      a.href = url; a.download = '../export.txt';
      document.body.appendChild(a); a.click(); a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 5000);`);
    const saved = path.join(app.dirs.download, 'export (1).txt');
    await app.driver.wait(async () => fs.existsSync(saved) && fs.readFileSync(saved, 'utf8').length > 0, 10000,
      'the download was not saved');
    assert.equal(fs.readFileSync(saved, 'utf8'), 'exported track data');
    assert.equal(fs.readFileSync(path.join(app.dirs.download, 'export.txt'), 'utf8'), 'an older file');
    assert.equal(await app.driver.getCurrentUrl(), before);
  });

  test('the window never navigates to another origin', async () => {
    const before = await app.driver.getCurrentUrl();
    const refusals = () => app.log().split(`refused to navigate to ${ENGINE}/health\n`).length - 1;
    const earlier = refusals();
    await app.driver.executeScript(`location.href = '${ENGINE}/health'`);
    // Looked at once the window has decided.
    await app.driver.wait(() => refusals() > earlier, 10000, 'the window did not refuse the navigation');
    assert.equal(await app.driver.getCurrentUrl(), before);
    assert.ok(await app.driver.executeScript('return !!window.__PLOVEX__'));
  });
});

describe('foreign callers', () => {
  // Runs `script` inside a new sub-frame; the frame reports with parent.postMessage.
  async function fromFrame(script, sandboxed) {
    return app.driver.executeAsyncScript(`const [script, sandboxed, done] = arguments;
      const frame = document.createElement('iframe');
      if (sandboxed) frame.sandbox = 'allow-scripts';
      const onMessage = (e) => { if (e.source === frame.contentWindow) { window.removeEventListener('message', onMessage); frame.remove(); done(e.data); } };
      window.addEventListener('message', onMessage);
      frame.srcdoc = '<script>' + script + '<\\/script>';
      document.body.appendChild(frame);`, script, sandboxed);
  }

  const post = (message) => `
    const report = (x) => parent.postMessage(x, '*');
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.plovex;
    if (!channel) { report({ err: 'no channel in the frame' }); }
    else channel.postMessage(${message}).then((v) => report({ ok: v }), (e) => report({ err: e.message }));`;

  const refused = (command) => ({ err: `Command ${command} refused: only the application's own page may call it` });

  const cases = [
    ['a sub-frame of another origin', true, `JSON.stringify({ cmd: 'get_app_version', args: {} })`, refused('get_app_version')],
    ['a sub-frame of the same origin', false, `JSON.stringify({ cmd: 'plugin:fs|exists', args: { path: '/' } })`, refused('plugin:fs|exists')],
    ['a sub-frame with a made-up secret', true, `JSON.stringify({ token: 'guess', cmd: 'get_app_version' })`, refused('get_app_version')],
    ['a message of another shape', true, `{ cmd: 'get_app_version' }`, { err: 'invalid command message' }],
  ];
  for (const [name, sandboxed, message, expected] of cases) {
    test(`${name} is refused`, async () => {
      assert.deepEqual(await fromFrame(post(message), sandboxed), expected);
    });
  }

  test('a sub-frame gets no bridge of its own', async () => {
    const seen = await fromFrame(`parent.postMessage({ ok: typeof window.__PLOVEX__ }, '*')`, true);
    assert.deepEqual(seen, { ok: 'undefined' });
  });
});

describe('the publishing servers', () => {
  test('added servers are listed again after a restart, from a file only the owner can read', async () => {
    const added = [];
    for (const name of ['Main', 'Backup']) {
      const answer = await app.invoke('add_publish_server', {
        name, url: `https://${name.toLowerCase()}.example/`, bridgeKey: `secret-${name}`, keycloakId: 'kc-1',
      });
      assert.ok(answer.ok, answer.err);
      added.push(answer.ok);
    }
    assert.equal(fs.statSync(path.join(app.dirs.appData, 'publish_servers.json')).mode & 0o777, 0o600);
    await app.restart();
    // As the page sees it (the driver's own transfer does not keep key order).
    const listed = JSON.parse(await app.driver.executeAsyncScript(
      `const done = arguments[0];
       window.__PLOVEX__.invoke('list_publish_servers', {}).then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`));
    assert.deepEqual(listed, added);
    assert.deepEqual(Object.keys(listed[0]), ['id', 'name', 'url', 'bridgeKey', 'keycloakId', 'isDefault', 'healthy']);
    assert.match(app.log(), /Loaded 2 publish server\(s\) from disk/);
    assert.doesNotMatch(app.log(), /secret-/);
  });
});

describe('native dialogs', () => {
  // Drives the X server with xdotool: waits for a window with this title and focuses it.
  // (Asynchronous: the page's call must go out while the dialog is looked for.)
  const xdotool = (...args) =>
    promisify(execFile)('xdotool', args, { env: { ...process.env, DISPLAY: app.display }, timeout: 15000 });
  const focusWindow = async (title) => {
    await xdotool('search', '--sync', '--onlyvisible', '--name', `^${title}$`, 'windowfocus');
    await sleep(300);
  };

  test('open answers the file the user picks', async () => {
    const file = path.join(app.dirs.music, 'pick-me.wav');
    fs.writeFileSync(file, 'RIFF');
    const answer = app.invoke('plugin:dialog|open', { title: 'Pick a track', defaultPath: app.dirs.music,
      filters: [{ name: 'Audio', extensions: ['wav', 'mp3'] }] });
    await focusWindow('Pick a track');
    await xdotool('key', '--delay', '100', 'ctrl+l');
    await xdotool('type', '--delay', '20', file);
    await xdotool('key', '--delay', '200', 'Return');
    assert.deepEqual(await answer, { ok: file });
  });

  test('a dialog the user cancels answers null', async () => {
    const answer = app.invoke('plugin:dialog|save', { title: 'Save the mix', defaultPath: path.join(app.dirs.download, 'mix.wav') });
    await focusWindow('Save the mix');
    await xdotool('key', '--delay', '200', 'Escape');
    assert.deepEqual(await answer, { ok: null });
  });

  test('bad arguments are refused before any dialog opens', async () => {
    assert.deepEqual(await app.invoke('plugin:dialog|open', { filters: 'audio' }), {
      err: 'invalid args `filters` for command `open`: invalid type: string "audio", expected a sequence',
    });
    assert.deepEqual(await app.invoke('plugin:dialog|open', { filters: [{ name: 'Audio' }] }), {
      err: 'invalid args `filters` for command `open`: missing field `extensions`',
    });
    assert.deepEqual(await app.invoke('plugin:dialog|save', { filters: [{ name: 'Audio', extensions: ['wav', 3] }] }), {
      err: 'invalid args `filters` for command `save`: invalid type: integer `3`, expected a string',
    });
    assert.deepEqual(await app.invoke('plugin:dialog|open', { multiple: 'yes' }), {
      err: 'invalid args `multiple` for command `open`: invalid type: string "yes", expected a boolean',
    });
  });
});

describe('the exit path', () => {
  test('SIGTERM ends the event loop the normal way', async () => {
    const dirs = makeHome();
    const child = spawn(APP, [], { env: homeEnv(dirs, app.display), stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    try {
      for (let i = 0; i < 150 && !stderr.includes('ready: 1 window(s) open'); i++) await sleep(100);
      assert.match(stderr, /ready: 1 window\(s\) open/);
      child.kill('SIGTERM');
      assert.deepEqual(await ended, { code: 0, signal: null });
      assert.match(stderr, /exit signal received[\s\S]*the event loop has ended/);
    } finally {
      child.kill('SIGKILL');
      fs.rmSync(dirs.home, { recursive: true, force: true });
    }
  });

  test('ending the WebDriver session closes the window and ends the loop', async () => {
    // Counted: an earlier restart has ended one loop already.
    const ended = () => app.log().split('the event loop has ended').length - 1;
    const before = ended();
    await app.quit();
    for (let i = 0; i < 50 && ended() === before; i++) await sleep(100);
    assert.equal(ended(), before + 1);
  });
});
