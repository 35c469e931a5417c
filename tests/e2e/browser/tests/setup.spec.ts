import { createServer } from 'node:net';
import type { Locator, Page } from '@playwright/test';
import { completeSetup, countStartedRequests, expect, hostCalls, test, type Engine } from '../support';

// The set-up page checks fixed addresses on this computer: the engine at localhost:8000 and
// the chat-model server at localhost:11434. The browser is told where those are: the test
// engine of the branch and a second fake engine standing in for the chat-model server.

const hostOf = (url: string) => new URL(url).host;
const localAddresses = (engine: string, chat: string) =>
	`--host-resolver-rules=MAP localhost:8000 ${engine}, MAP localhost:11434 ${chat}`;

test.use({
	reducedMotion: 'reduce',
	launchOptions: [
		async ({ launchOptions, engines }, use, workerInfo) => {
			const engine = workerInfo.project.name === 'desktop' ? engines.engine : engines.ui;
			const rule = localAddresses(hostOf(engine), hostOf(engines.chatModels));
			await use({ ...launchOptions, args: [...(launchOptions.args ?? []), rule] });
		},
		{ scope: 'worker' }
	]
});

test.beforeEach(async ({ chatServer }) => {
	await chatServer.reset();
});

/**
 * Stops the page's installed clock an hour ahead (nothing of the page is pending then): from
 * here on time moves only as the test says.
 */
async function freezeTime(page: Page) {
	await page.clock.pauseAt(Date.now() + 3_600_000);
}

/** A port on which nothing listens (it was free a moment ago). */
function freePort(): Promise<number> {
	return new Promise((resolve) => {
		const probe = createServer().listen(0, '127.0.0.1', () => {
			const { port } = probe.address() as { port: number };
			probe.close(() => resolve(port));
		});
	});
}

const ENGINE_PROBES = ['/api/v1/studio/gpu-status', '/api/v1/studio/models', '/health'];

/** Presses Tab until `target` has the focus. */
async function tabTo(page: Page, target: Locator) {
	for (let i = 0; i < 40; i++) {
		if (await target.evaluate((el) => el === document.activeElement)) return;
		await page.keyboard.press('Tab');
	}
	throw new Error(`Tab never reached ${target}`);
}

const heading = (page: Page, name: string) => page.getByRole('heading', { level: 1, name });
// A mode card, and its title: the button that selects it.
const card = (page: Page, name: string) => page.getByRole('group', { name, exact: true });
const pick = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const dot = (page: Page, n: number) => page.getByRole('button', { name: `Step ${n}`, exact: true });

async function toStep1(page: Page) {
	await page.goto('/setup');
	await page.getByRole('button', { name: 'Get Started' }).click();
	await expect(heading(page, 'How would you like to create music?')).toBeVisible();
}

async function toLocalChecks(page: Page) {
	await toStep1(page);
	await page.getByRole('button', { name: 'Next' }).click();
	await expect(heading(page, 'Local Setup')).toBeVisible();
}

/**
 * Everything the page writes to its console, and its uncaught errors, from now on; the
 * browser's own line for each failed request (the failure paths under test) left out.
 */
function consoleOf(page: Page): string[] {
	const lines: string[] = [];
	page.on('console', (m) => {
		if (!m.text().startsWith('Failed to load resource')) lines.push(`${m.type()}: ${m.text()}`);
	});
	page.on('pageerror', (e) => lines.push(`uncaught: ${e.message}`));
	return lines;
}

async function storage(page: Page) {
	return page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
}

test.describe('first-run set-up: the steps', () => {
	test('a new user is sent to set-up and walks it back and forth with the keyboard only', async ({ page, engine, branch }) => {
		const messages = consoleOf(page);
		await page.goto('/');
		await expect(page).toHaveURL(/\/setup$/);
		await expect(heading(page, "Welcome to Plove's Music Studio")).toBeVisible();
		await expect(page.getByRole('img', { name: 'Plove', exact: true })).toBeVisible();
		await expect(page.getByText('AI-powered music creation for Linux')).toBeVisible();
		await expect(
			page.getByText(
				'Create original music with AI -- describe what you want to hear and Plove will compose, arrange, and produce a full track. Chat with your AI assistant to refine your ideas, explore genres, and build your music library.',
				{ exact: true }
			)
		).toBeVisible();
		await expect(dot(page, 1)).toHaveAttribute('aria-current', 'step');
		for (const n of [2, 3, 4]) await expect(dot(page, n)).toBeDisabled();

		await tabTo(page, page.getByRole('button', { name: 'Get Started' }));
		await page.keyboard.press('Enter');
		await expect(heading(page, 'How would you like to create music?')).toBeVisible();
		await expect(page.getByText('Choose where your AI models run. You can change this later in Settings.')).toBeVisible();
		await expect(dot(page, 1)).toHaveAttribute('data-completed', 'true');
		await expect(pick(page, 'Local Studio')).toHaveAttribute('aria-pressed', 'true');
		await expect(card(page, 'Local Studio')).toContainText('Selected');

		// Mode "server": Space on the card; Next and Test wait for a URL.
		await tabTo(page, pick(page, 'Connect to Server'));
		await page.keyboard.press('Space');
		const server = card(page, 'Connect to Server');
		await expect(pick(page, 'Connect to Server')).toHaveAttribute('aria-pressed', 'true');
		await expect(card(page, 'Local Studio')).not.toContainText('Selected');
		await expect(dot(page, 3)).toHaveCount(0);
		const url = page.getByLabel('Server URL');
		await expect(url).toHaveAttribute('placeholder', 'http://192.168.1.100:8000');
		await expect(page.getByRole('button', { name: 'Next' })).toBeDisabled();
		await expect(page.getByRole('button', { name: 'Test' })).toBeDisabled();
		await tabTo(page, url);
		await page.keyboard.type('   ');
		await expect(page.getByRole('button', { name: 'Next' })).toBeDisabled();
		await expect(page.getByRole('button', { name: 'Test' })).toBeDisabled();
		// Typing blanks (Space) in the field neither re-selects the card nor leaves the field.
		await page.keyboard.type(`${engine.url}//`);
		await expect(url).toBeFocused();
		await tabTo(page, page.getByRole('button', { name: 'Test' }));
		await page.keyboard.press('Enter');
		await expect(server.getByText('Connected successfully')).toBeVisible();
		expect((await engine.requestsTo('/health')).length).toBe(1);

		// Next skips the local checks.
		await tabTo(page, page.getByRole('button', { name: 'Next' }));
		await page.keyboard.press('Enter');
		await expect(heading(page, "You're all set!")).toBeVisible();
		await expect(dot(page, 4)).toHaveAttribute('aria-current', 'step');
		await expect(dot(page, 3)).toHaveCount(0);
		const summary = page.getByTestId('setup-summary');
		await expect(summary).toContainText('Connection Mode');
		await expect(summary).toContainText('Remote Server');
		await expect(summary).toContainText(engine.url);
		await expect(summary).not.toContainText('Backend');

		// Back leads to step 1; choosing "Local Studio" with Enter brings the local checks.
		await tabTo(page, page.getByRole('button', { name: 'Back' }));
		await page.keyboard.press('Enter');
		await expect(heading(page, 'How would you like to create music?')).toBeVisible();
		await tabTo(page, pick(page, 'Local Studio'));
		await page.keyboard.press('Enter');
		await expect(dot(page, 3)).toBeDisabled();
		await tabTo(page, page.getByRole('button', { name: 'Next' }));
		await page.keyboard.press('Enter');
		await expect(heading(page, 'Local Setup')).toBeVisible();
		await expect(page.getByText('Backend is running and healthy')).toBeVisible();
		await tabTo(page, page.getByRole('button', { name: 'Next' }));
		await page.keyboard.press('Enter');
		await expect(heading(page, "You're all set!")).toBeVisible();
		await expect(summary).toContainText('Local Studio');
		await expect(summary).toContainText('Running');

		// An earlier step's dot leads back; so does Back, down to the welcome.
		await tabTo(page, dot(page, 2));
		await page.keyboard.press('Enter');
		await expect(heading(page, 'How would you like to create music?')).toBeVisible();
		await tabTo(page, page.getByRole('button', { name: 'Back' }));
		await page.keyboard.press('Enter');
		await expect(heading(page, "Welcome to Plove's Music Studio")).toBeVisible();
		expect(await storage(page)).toEqual({});
		if (branch === 'desktop') expect(await hostCalls(page)).toEqual([]);
		expect(messages).toEqual([]);
	});

	test('the local checks run on each entry of their step, and not on a return to the page', async ({ page, engine, chatServer }) => {
		const startedProbes = await countStartedRequests(page, 'localhost:8000');
		await toLocalChecks(page);
		await expect(page.getByText('Music generation models are ready')).toBeVisible();
		await page.getByRole('button', { name: 'Next' }).click();
		await page.getByRole('button', { name: 'Back' }).click();
		await expect(heading(page, 'Local Setup')).toBeVisible();
		await expect.poll(async () => (await engine.requestsTo('/health')).length).toBe(2);
		for (const path of ENGINE_PROBES) expect(await engine.requestsTo(path), path).toHaveLength(2);
		await expect.poll(async () => (await chatServer.requestsTo('/api/tags')).length).toBe(2);

		// A shortcut leaves the page; coming back finds the same step and results, no new round.
		await page.keyboard.press('6');
		await expect(page).toHaveURL(/\/help$/);
		await page.goBack();
		await expect(heading(page, 'Local Setup')).toBeVisible();
		await expect(page.getByText('Backend is running and healthy')).toBeVisible();
		// A round started on the return would have started its probes by now.
		expect(await startedProbes()).toBe(2 * ENGINE_PROBES.length);
		for (const path of ENGINE_PROBES) expect(await engine.requestsTo(path), path).toHaveLength(2);
	});
});

test.describe('first-run set-up: the local checks', () => {
	test('a healthy computer: every check is green, and the requests are plain GETs', async ({ page, engine, chatServer }) => {
		await toLocalChecks(page);
		await expect(page.getByText('Checking your system. Green checks mean you are ready to go.')).toBeVisible();
		await expect(page.getByText('Backend is running and healthy')).toBeVisible();
		const gpu = page.getByRole('region', { name: 'GPU' });
		await expect(gpu).toContainText('Fake GPU 24GB');
		await expect(gpu).toContainText('with 24 GB VRAM');
		await expect(page.getByText('Music generation models are ready')).toBeVisible();

		const ollama = page.getByRole('region', { name: 'Chat AI (Ollama)' });
		await expect(ollama).toContainText('Ollama is running');
		await expect(ollama).toContainText('Available models');
		const qwen = ollama.getByRole('button', { name: /qwen2\.5:3b/ });
		const llama = ollama.getByRole('button', { name: /llama3\.2:3b/ });
		await expect(qwen).toHaveAttribute('aria-pressed', 'true');
		await expect(qwen).toContainText('Recommended');
		await expect(llama).not.toContainText('Recommended');
		await llama.click();
		await expect(llama).toHaveAttribute('aria-pressed', 'true');
		await expect(qwen).toHaveAttribute('aria-pressed', 'false');

		const log = await engine.requests();
		expect(log.map((r) => `${r.method} ${r.path}`).sort()).toEqual(ENGINE_PROBES.map((p) => `GET ${p}`).sort());
		for (const r of log) {
			expect(r.headers['Content-Type'], r.path).toBeUndefined();
			expect(r.headers['Host'], r.path).toBe('localhost:8000');
		}
		const chatLog = await chatServer.requests();
		expect(chatLog.map((r) => `${r.method} ${r.path} ${r.headers['Host']}`)).toEqual(['GET /api/tags localhost:11434']);

		await page.getByRole('button', { name: 'Next' }).click();
		const summary = page.getByTestId('setup-summary');
		for (const text of ['Running', 'Fake GPU 24GB (24 GB)', 'Available \u2014 llama3.2:3b', 'Ready']) {
			await expect(summary).toContainText(text);
		}
	});

	test('error answers: every check shows its not-found state', async ({ page, engine, chatServer }) => {
		await engine.fault({ path: '/health', status: 503, body: 'starting' });
		await engine.fault({ path: '/api/v1/studio/gpu-status', status: 500, body: { available: true, devices: [{ name: 'X' }] } });
		await engine.fault({ path: '/api/v1/studio/models', status: 500, body: { ace_step: { available: true } } });
		await chatServer.fault({ path: '/api/tags', status: 404, body: '404 page not found' });
		await toLocalChecks(page);

		await expect(page.getByText('Backend not responding yet.')).toBeVisible();
		await expect(page.getByText('It may still be starting up. If this persists, try restarting the application.')).toBeVisible();
		await expect(page.getByText('No GPU detected. Music generation will use CPU (much slower).')).toBeVisible();
		await expect(page.getByRole('region', { name: 'GPU' })).toContainText(
			'Consider connecting to a server instead for faster generation.'
		);
		const ollama = page.getByRole('region', { name: 'Chat AI (Ollama)' });
		await expect(ollama).toContainText('Ollama not detected');
		await expect(ollama).toContainText('Chat features require Ollama. Install it and then pull a model:');
		await expect(ollama).toContainText('Install from ollama.com');
		const site = ollama.getByRole('link', { name: 'ollama.com' });
		await expect(site).toHaveAttribute('target', '_blank');
		await expect(site).toHaveAttribute('rel', /noreferrer/);
		await expect(ollama).toContainText('Pull a model:');
		await expect(ollama).toContainText('ollama pull qwen2.5:3b');
		await expect(ollama).toContainText('You can skip this and use cloud AI providers instead.');
		await expect(page.getByText('Models will download on first use')).toBeVisible();
		await expect(
			page.getByText(
				'The ACE-Step music generation models (~6 GB) will be downloaded automatically the first time you generate a track. This requires an internet connection.'
			)
		).toBeVisible();

		await page.getByRole('button', { name: 'Next' }).click();
		const summary = page.getByTestId('setup-summary');
		for (const text of ['Starting...', 'Not detected (will use CPU)', 'Not installed', 'Will download on first use']) {
			await expect(summary).toContainText(text);
		}

		// "connecting to a server" leads to step 1 in mode "server"; the Local card shows the warning.
		await page.getByRole('button', { name: 'Back' }).click();
		await page.getByRole('button', { name: 'connecting to a server' }).click();
		await expect(heading(page, 'How would you like to create music?')).toBeVisible();
		await expect(pick(page, 'Connect to Server')).toHaveAttribute('aria-pressed', 'true');
		await card(page, 'Local Studio').click();
		await expect(card(page, 'Local Studio')).toContainText('No GPU detected. You can still use chat, or connect to a server.');
	});

	test('answers that never come: each check gives up after its own time', async ({ page, engine, chatServer }) => {
		for (const path of ENGINE_PROBES) await engine.fault({ path, hang: true });
		await chatServer.fault({ path: '/api/tags', hang: true });
		await page.clock.install();
		await toStep1(page);
		await freezeTime(page);
		await page.getByRole('button', { name: 'Next' }).click();
		await expect(page.getByText('Checking backend...')).toBeVisible();
		await expect(page.getByText('Detecting GPU...')).toBeVisible();
		await expect(page.getByText('Checking for Ollama...')).toBeVisible();
		await expect(page.getByText('Checking models...')).toBeVisible();
		await expect.poll(async () => (await chatServer.requestsTo('/api/tags')).length).toBe(1);

		await page.clock.runFor(3000);
		await expect(page.getByText('No GPU detected. Music generation will use CPU (much slower).')).toBeVisible();
		await expect(page.getByText('Ollama not detected')).toBeVisible();
		await expect(page.getByText('Checking backend...')).toBeVisible();
		await expect(page.getByText('Checking models...')).toBeVisible();
		await page.clock.runFor(2000);
		await expect(page.getByText('Backend not responding yet.')).toBeVisible();
		await expect(page.getByText('Models will download on first use')).toBeVisible();
	});

	test('a GPU without a name, and its memory rounded to one decimal', async ({ page, engine, chatServer }) => {
		await engine.setState({ gpu: { available: true, devices: [{ index: 0, memory_total_mb: 7982 }] } });
		await chatServer.setState({ chat_models: [] });
		await toLocalChecks(page);
		const gpu = page.getByRole('region', { name: 'GPU' });
		await expect(gpu).toContainText('Unknown GPU');
		await expect(gpu).toContainText('with 7.8 GB VRAM');
		// No chat model installed: the pull command, and no model is kept at the end.
		const ollama = page.getByRole('region', { name: 'Chat AI (Ollama)' });
		await expect(ollama).toContainText('Ollama is running');
		await expect(ollama).toContainText('No models installed yet. Pull one after setup:');
		await expect(ollama).toContainText('ollama pull qwen2.5:3b');
		await page.getByRole('button', { name: 'Back' }).click();
		await expect(card(page, 'Local Studio')).toContainText('Unknown GPU (7.8 GB)');
		await page.getByRole('button', { name: 'Next' }).click();
		await page.getByRole('button', { name: 'Next' }).click();
		await expect(page.getByTestId('setup-summary')).toContainText('Available');
		await page.getByRole('button', { name: 'Start Creating' }).click();
		await expect(page).toHaveURL(/\/chat$/);
		expect(await storage(page)).toEqual({ plovex_setup_complete: 'true', plovex_connection_mode: 'local' });
	});
});

test.describe('first-run set-up: nothing listening on this computer', () => {
	test('an engine that is not running: backend warning, no GPU, models on first use, no Ollama', async ({
		playwright,
		launchOptions,
		uiUrl
	}) => {
		// A browser of its own, where both fixed addresses lead to a port where nothing listens.
		const dead = `127.0.0.1:${await freePort()}`;
		const browser = await playwright.chromium.launch({
			...launchOptions,
			args: [...(launchOptions.args ?? []).filter((a) => !a.startsWith('--host-resolver-rules')), localAddresses(dead, dead)]
		});
		try {
			const page = await browser.newPage({ baseURL: uiUrl, reducedMotion: 'reduce' });
			await toLocalChecks(page);
			await expect(page.getByText('Backend not responding yet.')).toBeVisible();
			await expect(page.getByText('No GPU detected. Music generation will use CPU (much slower).')).toBeVisible();
			await expect(page.getByText('Models will download on first use')).toBeVisible();
			await expect(page.getByText('Ollama not detected')).toBeVisible();
		} finally {
			await browser.close();
		}
	});
});

test.describe('first-run set-up: the remote server test', () => {
	async function typeUrl(page: Page, text: string) {
		await toStep1(page);
		await card(page, 'Connect to Server').click();
		await page.getByLabel('Server URL').fill(text);
	}

	test('an error status, then a success, at the address without its trailing slashes', async ({ page, engine }) => {
		await engine.fault({ path: '/health', status: 503, body: 'busy', times: 1 });
		await typeUrl(page, `${engine.url}///`);
		const server = card(page, 'Connect to Server');
		await page.getByRole('button', { name: 'Test' }).click();
		await expect(server.getByText('Server returned status 503')).toBeVisible();
		// The card stays selected and the result stays while the URL is edited.
		await page.getByLabel('Server URL').fill(`${engine.url}/`);
		await expect(server.getByText('Server returned status 503')).toBeVisible();
		await page.getByRole('button', { name: 'Test' }).click();
		await expect(server.getByText('Connected successfully')).toBeVisible();
		const tests = await engine.requestsTo('/health');
		expect(tests.map((r) => [r.path, r.query, r.headers['Content-Type']])).toEqual([
			['/health', '', undefined],
			['/health', '', undefined]
		]);
	});

	test('no answer within 8 s shows the time-out\u2019s own message', async ({ page, engine }) => {
		await engine.fault({ path: '/health', hang: true });
		await page.clock.install();
		await typeUrl(page, engine.url);
		await freezeTime(page);
		await page.getByRole('button', { name: 'Test' }).click();
		await expect(page.getByRole('button', { name: 'Test' })).toBeDisabled();
		await page.clock.runFor(7900);
		await expect(page.getByRole('button', { name: 'Test' })).toBeDisabled();
		await page.clock.runFor(100);
		await expect(card(page, 'Connect to Server').getByText('signal timed out')).toBeVisible();
		await expect(page.getByRole('button', { name: 'Test' })).toBeEnabled();
	});

	test('a server that cannot be reached shows the browser\u2019s failure text', async ({ page }) => {
		await typeUrl(page, `http://127.0.0.1:${await freePort()}`);
		await page.getByRole('button', { name: 'Test' }).click();
		await expect(card(page, 'Connect to Server').getByText('Failed to fetch')).toBeVisible();
	});

	test('an address without http:// or https:// is refused, never asked of the page\u2019s own server', async ({ page, engine }) => {
		await typeUrl(page, new URL(engine.url).host);
		await page.getByRole('button', { name: 'Test' }).click();
		await expect(card(page, 'Connect to Server').getByText('URL must start with http:// or https://')).toBeVisible();
		expect(await engine.requests()).toEqual([]);
	});

	test('Next refuses an address without http:// or https:// and stays on the step', async ({ page }) => {
		await typeUrl(page, '192.168.1.100:8000');
		await page.getByRole('button', { name: 'Next' }).click();
		await expect(card(page, 'Connect to Server').getByText('URL must start with http:// or https://')).toBeVisible();
		await expect(page.getByRole('heading', { name: 'How would you like to create music?' })).toBeVisible();
		await page.getByLabel('Server URL').fill('http://192.168.1.100:8000');
		await page.getByRole('button', { name: 'Next' }).click();
		await expect(page.getByRole('heading', { name: 'How would you like to create music?' })).toHaveCount(0);
		expect(await page.evaluate(() => localStorage.getItem('plovex_server_url'))).toBeNull();
	});
});

test.describe('first-run set-up: finishing', () => {
	const earlier = { plovex_selected_model: 'from-an-earlier-run', plovex_auto_generate: 'true' };

	test('in mode "server": the trimmed URL is kept, the gate lets the user through', async ({ page, engine, branch }) => {
		await page.addInitScript((entries) => {
			if (sessionStorage.getItem('seeded')) return;
			sessionStorage.setItem('seeded', '1');
			for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
		}, earlier);
		await toStep1(page);
		await card(page, 'Connect to Server').click();
		await page.getByLabel('Server URL').fill(`  ${engine.url}// `);
		await page.getByRole('button', { name: 'Next' }).click();
		await expect(page.getByTestId('setup-summary')).toContainText(engine.url);
		await page.getByRole('button', { name: 'Start Creating' }).click();

		await expect(page).toHaveURL(/\/chat$/);
		await expect(page.getByRole('navigation', { name: 'Main navigation' })).toBeVisible();
		expect(await storage(page)).toEqual({
			...earlier,
			plovex_setup_complete: 'true',
			plovex_connection_mode: 'server',
			plovex_server_url: engine.url
		});
		// The monitor starts on leaving set-up and checks the chosen engine.
		await expect.poll(async () => (await engine.requestsTo('/api/v1/studio/health')).length).toBe(1);
		if (branch === 'desktop') {
			// The host is handed the same URL, then asked for the engine's health.
			expect((await hostCalls(page)).map((c) => [c.command, c.args])).toEqual([
				['set_backend_url', { url: engine.url }],
				['get_backend_status', {}]
			]);
		}

		// The next start goes straight on, and "/setup" itself leads to the chat.
		await page.goto('/');
		await expect(page).toHaveURL(/\/chat$/);
		await page.goto('/setup');
		await expect(page).toHaveURL(/\/chat$/);
		await expect(heading(page, "Welcome to Plove's Music Studio")).toHaveCount(0);
	});

	test('in mode "local": the model is kept, an earlier server URL stays', async ({ page, engine, branch }) => {
		await page.addInitScript(() => {
			if (sessionStorage.getItem('seeded')) return;
			sessionStorage.setItem('seeded', '1');
			localStorage.setItem('plovex_server_url', 'http://10.1.1.1:8000');
		});
		await toLocalChecks(page);
		await expect(page.getByRole('button', { name: /qwen2\.5:3b/ })).toHaveAttribute('aria-pressed', 'true');
		await page.getByRole('button', { name: 'Next' }).click();
		await page.getByRole('button', { name: 'Start Creating' }).click();
		await expect(page).toHaveURL(/\/chat$/);
		expect(await storage(page)).toEqual({
			plovex_setup_complete: 'true',
			plovex_connection_mode: 'local',
			plovex_server_url: 'http://10.1.1.1:8000',
			plovex_selected_model: 'qwen2.5:3b'
		});
		await expect.poll(async () => (await engine.requestsTo('/api/v1/studio/health')).length).toBe(1);
		if (branch === 'desktop') {
			expect((await hostCalls(page)).map((c) => c.command)).toEqual(['get_backend_url', 'get_backend_status']);
		}
	});

	test('in mode "cloud": the mode alone is shown and kept', async ({ page }) => {
		await toStep1(page);
		await card(page, 'Plovex Cloud').click();
		await expect(card(page, 'Plovex Cloud')).toContainText(
			'Cloud generation is coming soon. You will need a Plovex API key to use this feature.'
		);
		await page.getByRole('button', { name: 'Next' }).click();
		const summary = page.getByTestId('setup-summary');
		await expect(summary.locator('dt')).toHaveText(['Connection Mode']);
		await expect(summary.locator('dd')).toHaveText(['Plovex Cloud']);
		await expect(page.getByText('You can always change these settings later.')).toBeVisible();
		await page.getByRole('button', { name: 'Back' }).click();
		await expect(heading(page, 'How would you like to create music?')).toBeVisible();
		await page.getByRole('button', { name: 'Next' }).click();
		await page.getByRole('button', { name: 'Start Creating' }).click();
		await expect(page).toHaveURL(/\/chat$/);
		expect(await storage(page)).toEqual({ plovex_setup_complete: 'true', plovex_connection_mode: 'cloud' });
	});

	test('with set-up done before, "/setup" leads straight to the chat', async ({ page }) => {
		await completeSetup(page);
		await page.goto('/setup');
		await expect(page).toHaveURL(/\/chat$/);
		await expect(page.getByRole('navigation', { name: 'Main navigation' })).toBeVisible();
	});
});

test.describe('first-run set-up: the pull command', () => {
	async function openPullCommand(page: Page, chatServer: Engine) {
		await chatServer.fault({ path: '/api/tags', status: 502, body: 'Bad Gateway' });
		await toLocalChecks(page);
		await expect(page.getByText('Ollama not detected')).toBeVisible();
		// The models check settles on its own time; the journeys compare the whole page before
		// and after the click, so it must have settled first.
		await expect(page.getByText('Music generation models are ready')).toBeVisible();
	}

	test('is copied to the clipboard, with no feedback', async ({ page, context, uiUrl, chatServer }) => {
		await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: uiUrl });
		const messages = consoleOf(page);
		await openPullCommand(page, chatServer);
		const before = await page.locator('body').innerText();
		const copy = page.getByRole('button', { name: 'Copy to clipboard' });
		await expect(copy).toHaveAttribute('title', 'Copy to clipboard');
		await copy.click();
		await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('ollama pull qwen2.5:3b');
		expect(await page.locator('body').innerText()).toBe(before);
		expect(messages).toEqual([]);
	});

	test('without clipboard access nothing happens, silently', async ({ page, chatServer }) => {
		await page.addInitScript(() => {
			Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
		});
		const messages = consoleOf(page);
		await page.clock.install();
		await openPullCommand(page, chatServer);
		const before = await page.locator('body').innerText();
		// Every change of the page from the click on is kept, so a feedback that comes and goes
		// is seen too; the page's clock then moves past any such feedback's time.
		await page.evaluate(() => {
			const w = window as unknown as { changes: string[] };
			w.changes = [];
			new MutationObserver((records) => w.changes.push(...records.map((r) => `${r.type} in <${r.target.nodeName}>`))).observe(document.body, {
				childList: true,
				characterData: true,
				subtree: true
			});
		});
		await page.getByRole('button', { name: 'Copy to clipboard' }).click();
		await page.clock.runFor(10_000);
		expect(await page.evaluate(() => (window as unknown as { changes: string[] }).changes)).toEqual([]);
		expect(await page.locator('body').innerText()).toBe(before);
		expect(messages).toEqual([]);
	});
});

/** From now on the page keeps the most steps it has shown at once (see mostSteps). */
async function countMostSteps(page: Page) {
	await page.evaluate(() => {
		const w = window as unknown as { mostSteps: number };
		const count = () => document.querySelectorAll('section.step').length;
		w.mostSteps = count();
		new MutationObserver(() => (w.mostSteps = Math.max(w.mostSteps, count()))).observe(document.body, { childList: true, subtree: true });
	});
}

const mostSteps = (page: Page) => page.evaluate(() => (window as unknown as { mostSteps: number }).mostSteps);

test.describe('first-run set-up: motion', () => {
	test.use({ reducedMotion: 'no-preference' });

	test('steps slide in and out; with reduced motion they change at once and nothing drifts', async ({ page, browser }) => {
		await page.goto('/setup');
		await expect(page.getByRole('button', { name: 'Get Started' })).toBeVisible();
		// The leaving step is still on its way out while the next one comes in. The page counts
		// the steps at each change of the document, so a slow machine cannot miss the moment.
		await countMostSteps(page);
		await page.getByRole('button', { name: 'Get Started' }).click();
		await expect(heading(page, 'How would you like to create music?')).toBeVisible();
		await expect(page.locator('section.step')).toHaveCount(1);
		expect(await mostSteps(page)).toBe(2);
		const drift = () => page.locator('.orb').first().evaluate((el) => getComputedStyle(el).animationDuration);
		expect(await drift()).toBe('20s');

		const reduced = await browser.newPage({ reducedMotion: 'reduce', baseURL: page.url() });
		await reduced.goto('/setup');
		const before = await reduced.locator('.orb').first().evaluate((el) => getComputedStyle(el).animationDuration);
		expect(parseFloat(before)).toBeLessThan(0.001);
		// The steps change at once: never two of them at any change of the document.
		await countMostSteps(reduced);
		await reduced.getByRole('button', { name: 'Get Started' }).click();
		await expect(heading(reduced, 'How would you like to create music?')).toBeVisible();
		expect(await reduced.locator('section.step').count()).toBe(1);
		expect(await mostSteps(reduced)).toBe(1);
		await reduced.close();
	});
});

test.describe('leaving set-up before it is complete', () => {
	test('a digit key leaves "/setup", and the engine pages load from the address the client holds', async ({ page, engine, branch }) => {
		test.skip(branch === 'browser', 'in a browser the engine is the page\'s own origin, asked at once');
		await engine.setState({
			conversations: [{ id: 'conv-1', title: 'Earlier idea', pinned: false, updated_at: '2026-01-15T10:00:00.000Z', overrides: {}, messages: [] }]
		});
		await page.goto('/setup');
		await expect(page.getByRole('button', { name: 'Get Started' })).toBeVisible();
		await page.keyboard.press('3');
		await expect(page).toHaveURL(/\/library$/);
		await expect(page.getByText('Morning Drive')).toBeVisible();
		await page.keyboard.press('1');
		await expect(page).toHaveURL(/\/chat$/);
		await expect(page.getByRole('button', { name: /^Earlier idea/ })).toBeVisible();
		expect(await engine.requestsTo('/api/v1/studio/tracks')).not.toHaveLength(0);
		// Set-up is still not complete: nothing marked it so.
		expect(await page.evaluate(() => localStorage.getItem('plovex_setup_complete'))).toBeNull();
	});
});
