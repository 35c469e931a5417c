// A large file the page saves, cut while it is written (the network process that writes it
// stopped until the cut is under way): by the window closing, and by SIGTERM.
// Its name then holds what it held before (nothing, or the user's earlier file), and no partial
// file is left anywhere in the download directory. Each case has an application of its own,
// which it ends.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';

import { DesktopApp, descendantsNamed, sleep, test } from './harness.mjs';

const SIZE = 256 << 20;
const EARLIER = "the user's earlier file";

// Every entry below `dir`, hidden ones too: "name=size", folders "name/" (one that goes while
// it is listed is left out).
function entries(dir) {
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true }).flatMap((e) => {
    const full = path.join(e.parentPath ?? e.path, e.name);
    const stat = fs.statSync(full, { throwIfNoEntry: false });
    return stat ? [path.relative(dir, full) + (stat.isDirectory() ? '/' : `=${stat.size}`)] : [];
  });
}

describe('a download cut by the end of the application', () => {
  for (const { how, name, before, cut } of [
    // Closed by the page (the window's own close), not by ending the WebDriver session: the
    // driver kills an application that is still ending then.
    { how: 'the window closed', name: 'cut-by-close.bin', before: undefined, cut: (app) => app.driver.executeScript('window.close()').catch(() => {}) },
    { how: 'SIGTERM', name: 'cut-by-sigterm.bin', before: EARLIER, cut: (app) => process.kill(app.applicationPid(), 'SIGTERM') },
  ]) {
    test(`leaves no partial file: ${how}`, { timeout: 240_000 }, async () => {
      const app = await DesktopApp.start();
      let network = [];
      try {
        const dir = app.dirs.download;
        if (before !== undefined) fs.writeFileSync(path.join(dir, name), before);
        const listed = entries(dir);
        await app.driver.executeScript(`
          const url = URL.createObjectURL(new Blob([new Uint8Array(arguments[1])], { type: 'application/octet-stream' }));
          const a = document.createElement('a');
          a.href = url; a.download = arguments[0];
          document.body.appendChild(a); a.click(); a.remove();`, name, SIZE);
        // Cut as soon as its first bytes are on disk, with the web view's network process (which
        // writes them) stopped meanwhile: the download cannot end before the cut.
        const writing = () => entries(dir).some((e) => !listed.includes(e) && !e.endsWith('/') && !e.endsWith('=0'));
        for (let i = 0; i < 1200 && !writing(); i++) await sleep(50);
        assert.ok(writing(), 'the download was never written');
        network = descendantsNamed(app.applicationPid(), 'WebKitNetworkPr');
        assert.equal(network.length, 1, 'one network process writes the download');
        process.kill(network[0], 'SIGSTOP');
        const loops = () => app.log().split('the event loop has ended').length - 1;
        const cutting = cut(app);
        app.driver = undefined;
        const CUT = `download cut by the end of the application: ${name}`;
        for (let i = 0; i < 300 && !app.log().includes(CUT); i++) await sleep(100);
        assert.ok(app.log().includes(CUT), 'the download was not running when it was cut');
        process.kill(network.pop(), 'SIGCONT');
        await cutting;
        for (let i = 0; i < 300 && loops() === 0; i++) await sleep(100);
        assert.equal(loops(), 1, 'the application did not end');
        assert.ok(!app.log().includes('download saved to'), 'the download was saved');
        // What the web view's network process may still do as it ends is done once it has gone.
        await sleep(1000);
        // Cut, it left everything as it was.
        assert.deepEqual(entries(dir).sort(), listed.sort(), 'a partial download was left');
        if (before !== undefined) assert.equal(fs.readFileSync(path.join(dir, name), 'utf8'), before);
      } finally {
        for (const pid of network) process.kill(pid, 'SIGCONT');
        await app.stop();
      }
    });
  }
});
