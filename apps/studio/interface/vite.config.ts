import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [tailwindcss(), sveltekit(), svelteTesting()],
	test: {
		environment: 'jsdom',
		passWithNoTests: true,
		// Generous limits: a test that re-imports modules can take seconds on a busy two-core machine.
		testTimeout: 30_000,
		hookTimeout: 30_000,
		include: ['src/**/*.test.ts'],
		setupFiles: ['src/vitest-setup.ts']
	}
});
