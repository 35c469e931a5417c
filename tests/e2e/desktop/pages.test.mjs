// One picture of every page of the application in the real window, at the size the window
// opens at and at its smallest, against the fake engine: build/e2e-artifacts/page-*.png, for
// the developer to look at. A new page adds its route (and the selector of an element that
// shows once the page has drawn its content) to PAGES.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import { DesktopApp, PAGE_SIZES } from './harness.mjs';

const PAGES = [
  { route: '/setup' },
  { route: '/chat', ready: '[aria-label="Chat messages"] :is(article, h2)' },
  { route: '/studio' },
  { route: '/library' },
  { route: '/publish', ready: '[role="tablist"]' },
  { route: '/settings', ready: '[data-testid="section-preferences"]' },
  { route: '/help', ready: 'article h1' },
];

let app;
before(async () => {
  app = await DesktopApp.start();
});
after(async () => {
  await app?.stop();
});

for (const { route, ready } of PAGES) {
  test(`a picture of ${route}`, async () => {
    const files = await app.screenshotPage(route, { ready });
    assert.equal(files.length, PAGE_SIZES.length);
    for (const [i, file] of files.entries()) {
      // The picture has the window's size and shows more than one flat colour.
      const [width, height, colours] = execFileSync('identify', ['-format', '%w %h %k', file], { encoding: 'utf8' })
        .split(' ').map(Number);
      assert.deepEqual([width, height], PAGE_SIZES[i], file);
      assert.ok(colours > 8, `${file} is nearly blank (${colours} colours)`);
    }
  });
}
