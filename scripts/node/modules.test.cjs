// node_modules against a lock: what modules.cjs accepts and what makes npm-install.sh install
// again.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { mismatch } = require('./modules.cjs');

const MODULES = path.join(__dirname, 'modules.cjs');
const NPM_INSTALL = path.join(__dirname, '..', 'npm-install.sh');
const other = process.platform === 'linux' ? 'darwin' : 'linux';

function write(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, typeof value === 'string' ? value : JSON.stringify(value, null, 2));
}

// A folder whose lock names a plain package, a native package for this machine, one for another
// system (with a package inside it), and an optional one this Node.js is too old for; all that
// this machine can use is installed, and the install recorded.
function fixture() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'modules-'));
  const lock = {
    name: 'fixture', lockfileVersion: 3, requires: true,
    packages: {
      '': { name: 'fixture' },
      'node_modules/plain': { version: '1.0.0' },
      'node_modules/@scope/native-here': { version: '2.0.0', optional: true, os: [process.platform], cpu: [process.arch] },
      'node_modules/@scope/native-other': { version: '2.0.0', optional: true, os: [other] },
      'node_modules/@scope/native-other/node_modules/helper': { version: '1.0.0', optional: true },
      'node_modules/future-only': { version: '3.0.0', optional: true, engines: { node: '>=99' } },
    },
  };
  write(path.join(dir, 'package-lock.json'), lock);
  write(path.join(dir, 'node_modules/plain/package.json'), { name: 'plain', version: '1.0.0' });
  write(path.join(dir, 'node_modules/@scope/native-here/package.json'), { name: '@scope/native-here', version: '2.0.0' });
  execFileSync(process.execPath, [MODULES, 'stamp', dir]);
  return dir;
}

test('node_modules that matches the lock on this machine passes the check', () => {
  const dir = fixture();
  assert.strictEqual(mismatch(dir), null);
  assert.strictEqual(spawnSync(process.execPath, [MODULES, 'check', dir]).status, 0);
});

test('what makes the folder install again', () => {
  const record = (dir) => path.join(dir, 'node_modules', '.plovex-install.json');
  const cases = [
    ['an install cut short (no record)', (dir) => fs.rmSync(record(dir)), /no finished install recorded/],
    ['another Node.js', (dir) => write(record(dir), { ...JSON.parse(fs.readFileSync(record(dir))), node: 'v18.20.4' }),
      /installed with Node.js v18.20.4, now v/],
    ['a changed lock', (dir) => fs.appendFileSync(path.join(dir, 'package-lock.json'), '\n'),
      /package-lock.json changed since the install/],
    ['a native package of this machine left out', (dir) => fs.rmSync(path.join(dir, 'node_modules/@scope/native-here'), { recursive: true }),
      /@scope\/native-here 2.0.0 is missing/],
    ['a package at another version', (dir) => write(path.join(dir, 'node_modules/plain/package.json'), { version: '0.9.0' }),
      /node_modules\/plain is 0.9.0, the lock asks for 1.0.0/],
  ];
  for (const [name, change, why] of cases) {
    const dir = fixture();
    change(dir);
    assert.match(String(mismatch(dir)), why, name);
    const run = spawnSync(process.execPath, [MODULES, 'check', dir], { encoding: 'utf8' });
    assert.strictEqual(run.status, 1, name);
    assert.match(run.stdout, why, name);
  }
});

test('no install is recorded while a package is missing', () => {
  const dir = fixture();
  fs.rmSync(path.join(dir, 'node_modules'), { recursive: true });
  write(path.join(dir, 'node_modules/plain/package.json'), { name: 'plain', version: '1.0.0' });
  const run = spawnSync(process.execPath, [MODULES, 'stamp', dir], { encoding: 'utf8' });
  assert.strictEqual(run.status, 1);
  assert.match(run.stdout, /@scope\/native-here 2.0.0 is missing/);
  assert.ok(!fs.existsSync(path.join(dir, 'node_modules', '.plovex-install.json')));
});

// npm-install.sh with the real npm, offline: the folder's one dependency is a tarball beside it.
test('npm-install.sh installs once, then again only when node_modules no longer matches', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'npm-install-'));
  write(path.join(dir, 'dep/package/package.json'), { name: 'dep', version: '1.0.0' });
  execFileSync('tar', ['-czf', 'dep.tgz', '-C', 'dep', 'package'], { cwd: dir });
  write(path.join(dir, 'package.json'), { name: 'fixture', version: '1.0.0', dependencies: { dep: 'file:dep.tgz' } });
  const env = { ...process.env, npm_config_cache: path.join(dir, 'cache'), npm_config_offline: 'true' };
  execFileSync('npm', ['install', '--package-lock-only', '--no-audit', '--no-fund'], { cwd: dir, env, stdio: 'ignore' });
  const install = () => execFileSync('bash', [NPM_INSTALL, dir], { env, encoding: 'utf8' });

  assert.match(install(), /npm ci in .*: no finished install recorded/);
  assert.strictEqual(install(), '');
  fs.rmSync(path.join(dir, 'node_modules/dep'), { recursive: true });
  assert.match(install(), /npm ci in .*: dep 1.0.0 is missing/);
  assert.ok(fs.existsSync(path.join(dir, 'node_modules/dep/package.json')));
  assert.strictEqual(install(), '');
});
