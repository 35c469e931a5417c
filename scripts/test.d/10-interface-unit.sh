# Interface: type check, house rules (ESLint, stylelint) and unit/component tests. Vitest
# takes one core fewer than there are unless told otherwise: on two cores that is one file at a
# time, so it is given all of them (JOBS).
interface_unit() {
  (cd apps/studio/interface && npm run --silent check && npm run --silent lint &&
    npm run --silent test:unit -- --maxWorkers="$JOBS")
}
stage "interface: svelte-check, lint and vitest" interface_unit
