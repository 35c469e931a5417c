# The scripts' own checks: Node.js version ranges, node_modules against a lock (and npm-install.sh
# repairing it), the Node.js download's integrity check, two installations of Node.js at once,
# an interrupted limit (lib.sh's `limited`) ending what it runs, and an interrupted stage ending
# what it started.
script_tests() {
  node --test scripts/node/*.test.cjs && python3 -m unittest discover -s scripts/node -p 'test_*.py' &&
    python3 -m unittest discover -s scripts -p 'test_*.py'
}
stage "scripts: installing Node.js and npm packages, limits" script_tests
