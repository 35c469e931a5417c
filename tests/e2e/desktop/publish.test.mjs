// The Publish page in the real window, against the real host's registry commands and the
// fake platform on 127.0.0.1: a server added through the page is stored, listed again after a
// restart, reachable by the platform commands, and its bridge key appears in no log.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';

import webdriver from 'selenium-webdriver';

import { DesktopApp, endProcess, LIMITS, ORIGIN, ROOT, test, within } from './harness.mjs';

const { By, until } = webdriver;

const BRIDGE_KEY = 'bk-page-typed-5f1c2a';
const SERVER_NAME = 'Fake platform';

// The fake platform on a port of its own; answers its base URL and its control address.
async function startPlatform() {
  const child = spawn('python3', [path.join(ROOT, 'tests/fixtures/fake_platform.py')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let port;
  try {
    ({ port } = await within(LIMITS.process, 'the fake platform to say its port', new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (chunk) => {
        out += chunk;
        if (out.includes('\n')) resolve(JSON.parse(out.split('\n')[0]));
      });
      child.once('exit', (code) => reject(new Error(`the fake platform ended early (${code})`)));
    })));
  } catch (e) {
    await endProcess(child, { gently: false });
    throw e;
  }
  const url = `http://127.0.0.1:${port}`;
  const control = async (name, body) => {
    const res = await fetch(`${url}/__control/${name}`, {
      method: body === undefined ? 'GET' : 'POST',
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(LIMITS.process),
    });
    return res.json();
  };
  return { child, url, control };
}

let app;
let platform;
before(async () => {
  platform = await startPlatform();
  app = await DesktopApp.start();
});
// The platform is ended whatever became of the application.
after(async () => {
  try {
    await app?.stop();
  } finally {
    await endProcess(platform?.child);
  }
});

const button = (text) => By.xpath(`//button[normalize-space()='${text}']`);
const fieldLabelled = (label) => By.xpath(`//label[span[normalize-space()='${label}']]//input`);

// Opens the Publish page on its Servers tab.
async function openServers() {
  const { driver } = app;
  await driver.executeScript("localStorage.setItem('plovex_setup_complete', 'true')");
  await driver.get(`${ORIGIN}/publish`);
  await app.waitForBridge();
  const tab = await driver.wait(until.elementLocated(By.id('publish-tab-servers')), 15000);
  await tab.click();
  await driver.wait(until.elementLocated(By.xpath("//h2[normalize-space()='Publishing Servers']")), 5000);
}

// The names and URLs on the server cards, once the page has listed `count` of them.
async function cards(count) {
  const { driver } = app;
  await driver.wait(async () => (await driver.findElements(By.css('.server-card'))).length === count, 10000,
    `the page did not list ${count} server(s)`);
  return driver.executeScript(`return [...document.querySelectorAll('.server-card')].map((card) => ({
    name: card.querySelector('.server-name').textContent,
    url: card.querySelector('.server-url').textContent,
    isDefault: !!card.querySelector('.default-badge'),
  }))`);
}

test('a server added on the Publish page is stored, listed after a restart, and reached by the platform commands', async () => {
  const { driver } = app;
  await openServers();
  await cards(0);

  await driver.findElement(button('+ Custom Server')).click();
  await driver.findElement(fieldLabelled('Server Name')).sendKeys(SERVER_NAME);
  await driver.findElement(fieldLabelled('URL')).sendKeys(platform.url);
  const keyField = await driver.findElement(fieldLabelled('Bridge Key'));
  assert.equal(await keyField.getAttribute('type'), 'password');
  await keyField.sendKeys(BRIDGE_KEY);
  await driver.findElement(fieldLabelled('Keycloak ID')).sendKeys('kc-page');
  await driver.findElement(button('Add Server')).click();

  assert.deepEqual(await cards(1), [{ name: SERVER_NAME, url: platform.url, isDefault: true }]);
  assert.equal((await driver.findElements(By.css('.add-server-form'))).length, 0, 'the form closes after the add');
  assert.ok(!(await driver.getPageSource()).includes(BRIDGE_KEY), 'the page shows the bridge key');

  // The registry file holds the server as the page sent it, readable by its owner only.
  const file = path.join(app.dirs.appData, 'publish_servers.json');
  const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(stored.length, 1);
  assert.deepEqual(
    { name: stored[0].name, url: stored[0].url, bridgeKey: stored[0].bridgeKey, keycloakId: stored[0].keycloakId },
    { name: SERVER_NAME, url: platform.url, bridgeKey: BRIDGE_KEY, keycloakId: 'kc-page' },
  );
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);

  // A platform command reaches the fake platform through that server, with its key.
  const summary = {
    tracks: { total: 5, published: 3, processing: 1, draft: 1, downloadable: 2, withFingerprint: 4, withProvenance: 0 },
    albums: 2,
    artistProfiles: 1,
    sales: { totalSales: 7, totalRevenueCents: 1999, totalPayoutCents: 1500 },
  };
  await platform.control('script', { method: 'GET', path: '/api/studio-bridge/creator/catalog', json: { data: summary } });
  assert.deepEqual(await app.invoke('get_catalog_summary'), { ok: summary });
  const [request] = await platform.control('log');
  assert.equal(request.target, '/api/studio-bridge/creator/catalog?view=summary&keycloak_id=kc-page');
  const headers = Object.fromEntries(request.headers.map(([k, v]) => [k.toLowerCase(), v]));
  assert.equal(headers.authorization, `Bearer ${BRIDGE_KEY}`);
  assert.equal(headers['user-agent'], 'plovex-platform/0.1');

  // After a restart the page lists the server again, from the file.
  await app.restart();
  await openServers();
  assert.deepEqual(await cards(1), [{ name: SERVER_NAME, url: platform.url, isDefault: true }]);
  assert.match(app.log(), /Loaded 1 publish server\(s\) from disk/);

  const files = await app.screenshotPage('/publish', {
    ready: '[role="tablist"]',
    name: 'publish-servers',
    act: async (d) => {
      await d.findElement(By.id('publish-tab-servers')).click();
      await d.findElement(button('+ Custom Server')).click();
      await d.wait(until.elementLocated(By.css('.server-card')), 10000);
    },
  });
  assert.equal(files.length, 2);

  assert.ok(!app.log().includes(BRIDGE_KEY), 'the bridge key is in the log');
});
