# Test fixtures: the fake servers' own contracts (Python standard library only).
fixture_tests() {
  python3 -m unittest discover -s tests/fixtures -p 'test_*.py'
}
stage "fixtures: fake servers' contracts" fixture_tests
