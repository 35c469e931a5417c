// House rules that catch real faults: the recommended sets of ESLint, typescript-eslint and
// eslint-plugin-svelte, and the one-door rule for the engine client. No formatting rules.
import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

// Pages, stores and helpers reach the engine service and the host through backendClient only;
// its inner files may change shape without touching a page.
const innerClientFiles = {
	patterns: [
		{
			group: [
				'$lib/api/host',
				'$lib/api/request',
				'$lib/api/connection.svelte',
				'$lib/api/config',
				'$lib/api/engine/*',
				'**/api/host',
				'**/api/request',
				'**/api/connection.svelte',
				'**/api/config',
				'**/api/engine/*'
			],
			message: "Import it from '$lib/api/backendClient'."
		}
	]
};

export default ts.config(
	{ ignores: ['.svelte-kit/', 'build/', 'node_modules/'] },
	js.configs.recommended,
	...ts.configs.recommended,
	...svelte.configs.recommended,
	{
		languageOptions: { globals: { ...globals.browser, ...globals.node } }
	},
	{
		files: ['**/*.svelte', '**/*.svelte.ts', '**/*.svelte.js'],
		languageOptions: {
			parserOptions: {
				extraFileExtensions: ['.svelte'],
				parser: ts.parser,
				svelteConfig
			}
		}
	},
	{
		rules: {
			'no-restricted-imports': ['error', innerClientFiles],
			// The interface is served at the root of its own origin, with no base path to resolve.
			'svelte/no-navigation-without-resolve': 'off',
			// It flags every Date and Set in reactive files, also the local ones never read reactively.
			'svelte/prefer-svelte-reactivity': 'off',
			// A mustache keeps an escaped symbol ('\u23CE') readable in the markup.
			'svelte/no-useless-mustaches': ['error', { ignoreStringEscape: true }],
			// Arguments and catch bindings named with a leading underscore are unused on purpose.
			'@typescript-eslint/no-unused-vars': [
				'error',
				{ argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }
			]
		}
	},
	{
		// The reply's blocks come from renderMarkdown, which sanitizes them with DOMPurify.
		files: ['src/routes/chat/MessageMarkdown.svelte'],
		rules: { 'svelte/no-at-html-tags': 'off' }
	},
	{
		// Answers of the engine (and of the host and the set-up's probes) are read by the
		// decoders beside each endpoint, built from the readers of lib/api/read.ts, which also
		// drop the entries that are not what a list holds. Only those readers look at a list by hand.
		files: ['src/**'],
		ignores: ['src/lib/api/read.ts'],
		rules: {
			'no-restricted-syntax': [
				'error',
				{
					selector: "CallExpression[callee.object.name='Array'][callee.property.name='isArray']",
					message: "Read an answer with its decoder (engine/*.ts) or the readers of '$lib/api/read' (readListOf, ...)."
				}
			]
		}
	},
	{
		// The engine client's own files reach each other directly.
		files: ['src/lib/api/**'],
		rules: { 'no-restricted-imports': 'off' }
	}
);
