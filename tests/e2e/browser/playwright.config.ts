import { defineConfig } from '@playwright/test';

// Two branches of the same built interface: served by the fake engine at its own origin
// (browser), and with a stub of the desktop bridge and the engine on another origin (desktop).
export default defineConfig({
	testDir: './tests',
	globalSetup: './global-setup.ts',
	fullyParallel: false,
	workers: 1,
	// A journey that fails, on a limit or otherwise, fails: it is never run again to pass.
	retries: 0,
	// Limits, not waits: a journey that passes takes what it takes. They leave room for a
	// machine whose two cores are shared with other work, where a long journey (a page's
	// keyboard and axe pass) can need several times its idle time. A journey at its limit is
	// reported with the step it was waiting in; the whole run has a limit too, a last resort
	// (past it Playwright names no journey, and counts the rest as not run).
	timeout: 120_000,
	globalTimeout: 60 * 60_000,
	expect: { timeout: 15_000 },
	reporter: [['list']],
	outputDir: '../../../build/e2e-browser/results',
	use: {
		// A failure's trace keeps each action's page, network and console; the filmstrip of
		// screenshots is left out, a fifth of every journey's CPU time.
		trace: { mode: 'retain-on-failure', screenshots: false },
		launchOptions: {
			// Debian's headless shell of Chromium (or PLOVEX_CHROMIUM): Chromium's engine without the
			// browser's own interface, whose pages (the address bar's pop-ups) full Chromium renders
			// for every journey's context; the suite takes 40 % less CPU time in it (docs/testing.md).
			executablePath: process.env.PLOVEX_CHROMIUM ?? '/usr/bin/chromium-headless-shell',
			args: [
				'--headless',
				'--no-sandbox',
				'--disable-gpu',
				'--disable-background-networking',
				'--disable-component-update',
				'--disable-sync',
				'--no-first-run'
			]
		}
	},
	projects: [{ name: 'browser' }, { name: 'desktop' }]
});
