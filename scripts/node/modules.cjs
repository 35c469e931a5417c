// Whether a folder's node_modules holds what its package-lock.json asks for on this machine.
//   node modules.cjs check DIR   exits 0 when it does, else says why on standard output, exits 1
//   node modules.cjs stamp DIR   after an install: records that DIR's packages came from its
//                                lock with the Node.js that runs this, or, when a package is
//                                missing, says which and exits 1
// The record (node_modules/.plovex-install.json) names the Node.js and the lock's digest: a
// changed lock or another Node.js means installing again. Every package of the lock that this
// machine can use (its os, cpu, libc and engines) must be in node_modules at its version, so an
// install that skipped a native package, or was cut short, is noticed.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { satisfies } = require('./range.cjs');

const RECORD = '.plovex-install.json';

function lockDigest(dir) {
  return crypto.createHash('sha256').update(fs.readFileSync(path.join(dir, 'package-lock.json'))).digest('hex');
}

function libc() {
  if (process.platform !== 'linux') return null;
  const header = process.report.getReport().header;
  return header.glibcVersionRuntime ? 'glibc' : 'musl';
}

// npm's rule for "os", "cpu" and "libc": a list of names, "!name" excluding one.
function allows(list, value) {
  if (list === undefined) return true;
  const items = Array.isArray(list) ? list : [list];
  if (items.includes('!' + value)) return false;
  const wanted = items.filter((item) => !item.startsWith('!'));
  return wanted.length === 0 || wanted.includes(value);
}

function usableHere(entry) {
  if (!allows(entry.os, process.platform) || !allows(entry.cpu, process.arch)) return false;
  if (entry.libc !== undefined && !allows(entry.libc, libc())) return false;
  // npm leaves out an optional package whose engines this Node.js is not in.
  if (entry.optional && entry.engines && entry.engines.node) {
    try {
      return satisfies(process.version, entry.engines.node);
    } catch {
      return true;
    }
  }
  return true;
}

// Why DIR's node_modules does not match, or null when it does.
function mismatch(dir) {
  let record;
  try {
    record = JSON.parse(fs.readFileSync(path.join(dir, 'node_modules', RECORD), 'utf8'));
  } catch {
    return 'no finished install recorded';
  }
  if (record.node !== process.version) return `installed with Node.js ${record.node}, now ${process.version}`;
  if (record.lock !== lockDigest(dir)) return 'package-lock.json changed since the install';
  return missingPackage(dir);
}

// The first package of the lock usable here that node_modules lacks (or holds at another
// version), or null.
function missingPackage(dir) {
  const lock = JSON.parse(fs.readFileSync(path.join(dir, 'package-lock.json'), 'utf8'));
  const skipped = [];
  for (const [key, entry] of Object.entries(lock.packages || {})) {
    if (key === '' || !key.startsWith('node_modules/') || entry.link) continue;
    // Inside a package left out here (another platform's), nothing is installed either.
    if (skipped.some((parent) => key.startsWith(parent + '/'))) continue;
    if (!usableHere(entry)) {
      skipped.push(key);
      continue;
    }
    let installed;
    try {
      installed = JSON.parse(fs.readFileSync(path.join(dir, key, 'package.json'), 'utf8')).version;
    } catch {
      return `${key.slice(key.lastIndexOf('node_modules/') + 13)} ${entry.version} is missing`;
    }
    if (entry.version !== undefined && installed !== entry.version) {
      return `${key} is ${installed}, the lock asks for ${entry.version}`;
    }
  }
  return null;
}

function main() {
  const [command, dir] = process.argv.slice(2);
  if (command === 'check' && dir) {
    const why = mismatch(dir);
    if (why === null) return 0;
    console.log(`${dir}: ${why}`);
    return 1;
  }
  if (command === 'stamp' && dir) {
    const why = missingPackage(dir);
    if (why !== null) {
      console.log(`${dir}: ${why}`);
      return 1;
    }
    const record = { node: process.version, lock: lockDigest(dir) };
    fs.mkdirSync(path.join(dir, 'node_modules'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'node_modules', RECORD), JSON.stringify(record) + '\n');
    return 0;
  }
  console.error('usage: node modules.cjs check|stamp DIR');
  return 2;
}

if (require.main === module) process.exitCode = main();
module.exports = { mismatch, missingPackage };
