# Interface: type check and unit/component tests.
interface_unit() {
  (cd apps/studio/interface && npm run --silent check && npm run --silent test:unit)
}
stage "interface: svelte-check and vitest" interface_unit
