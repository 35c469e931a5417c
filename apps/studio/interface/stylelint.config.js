// Style rules that catch real faults (stylelint's recommended set, no formatting rules), and
// colours from the theme: a hex colour belongs in src/app.css, apart from the few places below.
/** @type {import('stylelint').Config} */
export default {
	extends: ['stylelint-config-recommended'],
	ignoreFiles: ['.svelte-kit/**', 'build/**', 'node_modules/**'],
	rules: {
		'color-no-hex': true,
		// Svelte's :global() scope and Tailwind's at-rules in the theme file.
		'selector-pseudo-class-no-unknown': [true, { ignorePseudoClasses: ['global'] }],
		'at-rule-no-unknown': [
			true,
			{ ignoreAtRules: ['theme', 'apply', 'utility', 'variant', 'custom-variant', 'reference'] }
		],
		// It flags selectors that never match one element together (:hover:not(:disabled) and
		// :disabled); their order is no fault.
		'no-descending-specificity': null
	},
	overrides: [
		{ files: ['**/*.svelte'], customSyntax: 'postcss-html' },
		{
			// The theme file defines the colours.
			files: ['src/app.css'],
			rules: { 'color-no-hex': null }
		}
	]
};
