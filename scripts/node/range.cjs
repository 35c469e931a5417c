// Version ranges as package.json's "engines" writes them: alternatives joined by "||", each
// one or more comparators (">=X.Y.Z", ">X.Y.Z", "<=X.Y.Z", "<X.Y.Z", "=X.Y.Z", "^X.Y.Z",
// "~X.Y.Z", "X.Y.Z" or "X.x"; missing parts are 0 or any).
//   node range.cjs   exits 0 when the Node.js that runs it is in the range of this folder's
//                    package.json, else says why on standard error and exits 1.
// Written for any Node.js a machine may bring, however old.
'use strict';

function parse(text) {
  var parts = text.replace(/^v/, '').split('.');
  var numbers = [];
  for (var i = 0; i < 3; i++) {
    var part = parts[i];
    if (part === undefined || part === 'x' || part === 'X' || part === '*') break;
    var n = parseInt(part, 10);
    if (isNaN(n)) return null;
    numbers.push(n);
  }
  return numbers;
}

function compare(a, b) {
  for (var i = 0; i < 3; i++) {
    var x = a[i] || 0;
    var y = b[i] || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

// One comparator; an unreadable one is an Error, so a typo never passes silently.
function comparatorHolds(version, comparator) {
  var match = /^(>=|<=|>|<|=|\^|~)?\s*(v?[0-9xX*][0-9.xX*]*)$/.exec(comparator);
  if (!match) throw new Error('unreadable version range: ' + comparator);
  var op = match[1] || '=';
  var bound = parse(match[2]);
  if (bound === null) throw new Error('unreadable version range: ' + comparator);
  var c = compare(version, bound);
  switch (op) {
    case '>=': return c >= 0;
    case '>': return c > 0;
    case '<=': return c <= 0;
    case '<': return c < 0;
    case '^': return c >= 0 && version[0] === (bound[0] || 0);
    case '~': return c >= 0 && version[0] === (bound[0] || 0) &&
      (bound.length < 2 || version[1] === bound[1]);
    default:  // "=", a plain version or "X.x": the parts it gives must be equal
      for (var i = 0; i < bound.length; i++) if (version[i] !== bound[i]) return false;
      return true;
  }
}

function satisfies(versionText, range) {
  var version = parse(versionText);
  return range.split('||').some(function (alternative) {
    var comparators = alternative.trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1').split(/\s+/);
    return comparators.every(function (c) { return c === '' || c === '*' || comparatorHolds(version, c); });
  });
}

module.exports = { satisfies: satisfies };

if (require.main === module) {
  var wanted = require('./package.json').engines.node;
  if (!satisfies(process.version, wanted)) {
    console.error('Node.js ' + process.version + ' is not in the range the project needs (' + wanted + ')');
    process.exit(1);
  }
}
