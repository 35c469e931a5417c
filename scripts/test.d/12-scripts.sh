# The scripts' own checks: Node.js version ranges, node_modules against a lock (and npm-install.sh
# repairing it), and the Node.js download's integrity check.
script_tests() {
  node --test scripts/node/*.test.cjs && python3 -m unittest discover -s scripts/node -p 'test_*.py'
}
stage "scripts: installing Node.js and npm packages" script_tests
