import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The C++ build sets PLOVEX_UI_OUT to a folder of its own binary tree and embeds that folder.
const out = process.env.PLOVEX_UI_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
		// A fixed build stamp keeps builds byte-reproducible (and /_app/version.json stable).
		version: { name: '1783495027922' }
	}
};

export default config;
