# Interface: type check, house rules (ESLint, stylelint) and unit/component tests.
interface_unit() {
  (cd apps/studio/interface && npm run --silent check && npm run --silent lint && npm run --silent test:unit)
}
stage "interface: svelte-check, lint and vitest" interface_unit
