// The version ranges of package.json's "engines", as range.cjs reads them.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { satisfies } = require('./range.cjs');

test('versions against the ranges the locks of the project write', () => {
  const cases = [
    // [version, range, expected]
    ['v18.20.4', '^22.13.0 || >=24.0.0', false],
    ['v20.20.2', '^22.13.0 || >=24.0.0', false],
    ['v22.12.0', '^22.13.0 || >=24.0.0', false],
    ['v22.13.0', '^22.13.0 || >=24.0.0', true],
    ['v23.11.0', '^22.13.0 || >=24.0.0', false],
    ['v24.24.0', '^22.13.0 || >=24.0.0', true],
    ['v26.15.0', '^22.13.0 || >=24.0.0', true],
    ['v20.19.0', '^20.19.0 || >=22.12.0', true],
    ['v20.18.3', '^20.19.0 || >=22.12.0', false],
    ['v20.19.0', '^20.19 || ^22.12 || >=24', true],
    ['v21.7.0', '^20.19 || ^22.12 || >=24', false],
    ['v20.0.0', '>= 20.0.0', true],
    ['v19.9.0', '>= 20.0.0', false],
    ['v14.14.0', '>=14.14', true],
    ['v22.0.0', '>=20 <22', false],
    ['v21.1.0', '>=20 <22', true],
    ['v22.9.1', '~22.9.0', true],
    ['v22.10.0', '~22.9.0', false],
    ['v24.3.0', '24.x', true],
    ['v25.0.0', '24.x', false],
    ['v24.24.0', '24.24.0', true],
    ['v24.24.1', '24.24.0', false],
    ['v24.24.0', '*', true],
  ];
  for (const [version, range, expected] of cases) {
    assert.strictEqual(satisfies(version, range), expected, `${version} in "${range}"`);
  }
});

test('an unreadable range is an error, never a pass', () => {
  assert.throws(() => satisfies('v24.0.0', '>=latest'), /unreadable version range: >=latest/);
});
