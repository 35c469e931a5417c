import type { Page } from '@playwright/test';
import {
	GPU_SERVER as SERVER,
	completeSetup,
	countAppearances,
	countStartedRequests,
	expect,
	openPage,
	pauseClock,
	test,
	type Engine,
	type LoggedRequest,
	stopClockAt,
	withStillClock
} from '../support';

const API = '/api/v1/studio';
const LOADS = ['/settings', '/models', '/gpu-status', '/stats', '/server-config'].map((p) => `${API}${p}`);
const LONG_KEY = 'pk_live_0123456789abcdefWXYZ';

/** The engine requests of the page (no preflights, no health checks of the monitor). */
async function pageRequests(engine: Engine): Promise<LoggedRequest[]> {
	return (await engine.requests()).filter((r) => r.method !== 'OPTIONS' && !r.path.endsWith('/health'));
}

const described = (requests: LoggedRequest[]) => requests.map((r) => `${r.method} ${r.path}`);

/** What the page's actions sent: its requests without the GPU status it reads again every 10 s. */
async function actionRequests(engine: Engine): Promise<LoggedRequest[]> {
	return (await pageRequests(engine)).filter((r) => !(r.method === 'GET' && r.path === `${API}/gpu-status`));
}

/**
 * Opens Settings from the navigation bar once the connection monitor has found the engine, as
 * a user arrives there (in the desktop window the engine URL comes from the host at start).
 */
async function openSettings(page: Page, engine: Engine) {
	await completeSetup(page);
	await openPage(page, '/help');
	await expect.poll(async () => (await engine.requestsTo(`${API}/health`)).length).toBeGreaterThan(0);
	await engine.clearRequests();
	await page.getByRole('link', { name: 'Settings (press 5)' }).click();
	await expect(page).toHaveURL(/\/settings$/);
	await expect(page.getByTestId('settings-placeholder')).toHaveCount(0);
}

const status = (page: Page) => page.getByTestId('status-message');

// Every journey's page has the test's clock, running: a message read right after its action is
// read on a still clock (withStillClock), since its 4 s can pass while a loaded machine clicks.
test.beforeEach(({ page }) => page.clock.install());
const section = (page: Page, id: string) => page.getByTestId(`section-${id}`);
const serverRows = (page: Page) => page.getByTestId('server-row');

test.describe('settings: the page frame', () => {
	test('opens with its five loads, then the server list, and the sections in order', async ({ page, engine }) => {
		const complaints: string[] = [];
		page.on('console', (m) => {
			if (m.type() === 'error' || m.type() === 'warning') complaints.push(m.text());
		});
		await openSettings(page, engine);
		await expect(page).toHaveTitle('Settings - Plovex Music Studio');
		const requests = described(await pageRequests(engine));
		expect(requests.slice(0, 5).sort()).toEqual(LOADS.map((p) => `GET ${p}`).sort());
		// Then the server list, whatever GPU refresh a slow machine's 10 s have brought too.
		expect(requests.slice(5).filter((r) => r !== `GET ${API}/gpu-status`)).toEqual([`GET ${API}/servers`]);
		const titles = await page.locator('section h2').allTextContents();
		expect(titles).toEqual([
			'User Preferences',
			'Generation Backend',
			'Generation Servers',
			'Model Manager',
			'Connection & Sharing',
			'GPU Status',
			'Connection',
			'Help & About',
			'About & Updates'
		]);
		await expect(page.getByTestId('servers-empty')).toContainText('No servers configured');
		await expect(status(page)).toHaveCount(0);
		expect(complaints).toEqual([]);
	});

	test('with every load failing it shows what it can, and says nothing', async ({ page, engine }) => {
		for (const path of [...LOADS, `${API}/servers`]) await engine.fault({ method: 'GET', path, status: 500, body: 'down' });
		const messagesShown = await countAppearances(page, '[data-testid="status-message"]');
		await openSettings(page, engine);
		for (const gone of ['preferences', 'backend', 'sharing']) await expect(section(page, gone)).toHaveCount(0);
		await expect(page.getByRole('button', { name: 'Save preferences' })).toBeDisabled();
		await expect(page.getByTestId('servers-empty')).toBeVisible();
		await expect(section(page, 'gpu')).toContainText('No GPU devices reported.');
		await expect(page.getByTestId('gpu-Coordinator')).toHaveText('Unknown');
		await expect(page.getByTestId('gpu-last-checked')).toHaveText('Last checked: —');
		await expect(page.getByTestId('engine-stats')).toContainText('Total Tracks: 0');
		await expect(page.getByTestId('dit-acestep-v15-turbo')).toContainText('available');
		await expect(page.getByTestId('dit-acestep-v15-turbo')).not.toContainText('Active');
		await expect(page.getByTestId('lm-acestep-5Hz-lm-1.7B')).toContainText('Active');
		await expect(page.getByTestId('backend-model')).toHaveCount(0);
		// Every load has been answered (the placeholder is gone); a message shown late, on a
		// timer of the page's, would have shown once the page's clock has moved on.
		await page.clock.runFor(9_000);
		await expect(status(page)).toHaveCount(0);
		expect(await messagesShown()).toBe(0);
	});
});

test.describe('settings: odd engine answers', () => {
	test('repeated server ids and device indexes still draw every row', async ({ page, engine }) => {
		const gpu = (await engine.state()).gpu as { devices: Record<string, unknown>[] };
		await engine.setState({
			servers: [SERVER, { ...SERVER, name: 'Twin', is_default: false }],
			gpu: { ...gpu, devices: [gpu.devices[0], { ...gpu.devices[0], name: 'Same index' }] }
		});
		await openSettings(page, engine);
		await expect(serverRows(page)).toHaveCount(2);
		await expect(page.getByTestId('gpu-device')).toHaveCount(2);
		await expect(section(page, 'backend').getByRole('radio')).toHaveCount(5);
	});

	test('a null model and server entry and capabilities as text: the rest is listed, Save works, every section shows', async ({
		page,
		engine
	}) => {
		const models = (await engine.state()).models as { models: Record<string, unknown>[] };
		await engine.setState({
			servers: [null, SERVER],
			models: { ...models, models: [null, { ...models.models[0], capabilities: 'text-to-music' }] }
		});
		await openSettings(page, engine);
		await expect(serverRows(page)).toHaveCount(1);
		await expect(page.getByText('text-to-music')).toBeVisible();
		await expect(page.getByRole('heading', { name: 'Connection & Sharing' })).toBeVisible();
		await expect(page.getByRole('button', { name: 'Save preferences' })).toBeEnabled();
	});
});

test.describe('settings: long names and words', () => {
	test('a long server name is cut on one line beside its dot; a long word in the notes breaks', async ({ page, engine }) => {
		await page.setViewportSize({ width: 900, height: 600 });
		const name = 'The very long name of the studio GPU server in the basement rack next to the old mixing desk';
		const word = 'https://example.com/releases/' + 'x'.repeat(300);
		await engine.setState({
			servers: [{ ...SERVER, name }],
			updates: { update_available: true, current_version: '0.2.0', latest_version: '0.3.0', release_notes: `See ${word} for more.` }
		});
		await openSettings(page, engine);
		const row = serverRows(page).first();
		const title = row.getByText(name, { exact: true });
		await expect(title).toBeVisible();
		const [dot, shown] = [(await row.getByTestId('health-dot').boundingBox())!, (await title.boundingBox())!];
		// The dot's middle lies within the name's one line.
		expect(dot.y + dot.height / 2).toBeGreaterThan(shown.y);
		expect(dot.y + dot.height / 2).toBeLessThan(shown.y + shown.height);
		expect(await title.evaluate((el) => ({ cut: el.scrollWidth > el.clientWidth, lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)) }))).toEqual({ cut: true, lines: 1 });
		await expect(title).toHaveAttribute('title', name);

		await page.getByRole('button', { name: 'Check for Updates' }).click();
		const notes = page.getByTestId('release-notes');
		await expect(notes).toContainText('for more.');
		expect(await notes.evaluate((el) => el.scrollWidth - el.clientWidth)).toBe(0);
	});
});

test.describe('settings: preferences and the generation backend', () => {
	test('Save sends the whole copy; an untouched tempo stays unsent; a failed save keeps the edits', async ({
		page,
		engine
	}) => {
		const settings = (await engine.state()).settings as Record<string, unknown>;
		delete settings.default_tempo;
		await engine.setState({ settings: { ...settings, custom_key: 'kept' } });
		await openSettings(page, engine);
		await expect(page.getByText('Default Tempo: 120 BPM')).toBeVisible();
		await expect(page.getByLabel('Default Tempo: 120 BPM')).toHaveValue('120');

		await page.getByLabel('Default Genre').fill('synthwave');
		await page.getByLabel('Default Library View').selectOption('compact');
		await page.getByLabel('Auto-play generated').check();
		await engine.clearRequests();
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Save preferences' }).click();
			await expect(status(page)).toHaveText('Settings saved');
		});
		const [put] = await engine.requestsTo(`${API}/settings`, 'PUT');
		const body = JSON.parse(put!.body);
		expect(body).toEqual({
			...settings,
			custom_key: 'kept',
			default_genre: 'synthwave',
			library_view: 'compact',
			auto_play_generated: true
		});
		expect(body).not.toHaveProperty('default_tempo');

		await engine.fault({ method: 'PUT', path: `${API}/settings`, status: 422, body: 'default_genre is too long', times: 1 });
		await page.getByLabel('Default Mood').fill('dreamy');
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Save preferences' }).click();
			await expect(status(page)).toHaveText('default_genre is too long');
		});
		await expect(page.getByLabel('Default Mood')).toHaveValue('dreamy');
		await expect(page.getByLabel('Default Genre')).toHaveValue('synthwave');
	});

	test('fields edited while a save runs keep the user\'s values, unsaved, for the next save; the others take the answer', async ({
		page,
		engine
	}) => {
		const settings = (await engine.state()).settings as Record<string, unknown>;
		await openSettings(page, engine);
		await page.getByLabel('Default Genre').fill('synthwave');
		// The engine answers with its own form of the genre, once the test lets it.
		const answer = { ...settings, default_genre: 'Synthwave' };
		await engine.fault({ method: 'PUT', path: `${API}/settings`, hold: 'save', status: 200, body: answer, times: 1 });
		const save = page.getByRole('button', { name: 'Save preferences' });
		await save.click();
		await engine.reached('save');
		await expect(save).toHaveText('Saving...');
		// One control of each kind, edited while the save runs.
		await page.getByLabel('Default Mood').fill('dreamy');
		await page.getByLabel('Default Library View').selectOption('compact');
		await page.getByLabel('Auto-play generated').check();
		await withStillClock(page, async () => {
			await engine.release('save');
			await expect(status(page)).toHaveText('Settings saved');
		});
		await expect(page.getByLabel('Default Genre')).toHaveValue('Synthwave');
		await expect(page.getByLabel('Default Mood')).toHaveValue('dreamy');
		await expect(page.getByLabel('Default Library View')).toHaveValue('compact');
		await expect(page.getByLabel('Auto-play generated')).toBeChecked();
		await expect(save).toBeEnabled();

		await engine.clearRequests();
		await save.click();
		await expect.poll(async () => (await engine.requestsTo(`${API}/settings`, 'PUT')).length).toBe(1);
		const [put] = await engine.requestsTo(`${API}/settings`, 'PUT');
		expect(JSON.parse(put!.body)).toEqual({
			...answer,
			default_mood: 'dreamy',
			library_view: 'compact',
			auto_play_generated: true
		});
	});

	test('cloud shows the key field; the choice and key are stored by Save; the RAM notice follows the GPU status', async ({
		page,
		engine
	}) => {
		const gpu = (await engine.state()).gpu as Record<string, unknown>;
		await engine.setState({ gpu: { ...gpu, suggest_cloud: true } });
		await openSettings(page, engine);
		const backend = section(page, 'backend');
		await expect(backend).toContainText('Your machine has less than 16 GB RAM. Cloud generation is recommended for best results.');
		await expect(page.getByLabel('ACE Music API Key')).toHaveCount(0);
		await backend.getByText('ACE Music Cloud', { exact: true }).click();
		const key = page.getByLabel('ACE Music API Key');
		await expect(key).toHaveAttribute('type', 'password');
		await key.fill('ace-secret-key');
		await expect(backend).toContainText('No cost to you.');
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Save preferences' }).click();
			await expect(status(page)).toHaveText('Settings saved');
		});
		const [put] = await engine.requestsTo(`${API}/settings`, 'PUT');
		expect(JSON.parse(put!.body)).toMatchObject({ generation_backend: 'cloud', ace_music_api_key: 'ace-secret-key' });
	});
});

test.describe('settings: generation servers', () => {
	test('add with the form rules, then switch off, test, check all; a failed switch shows the stored state', async ({
		page,
		engine
	}) => {
		await openSettings(page, engine);
		await expect(page.getByRole('button', { name: 'Check All' })).toBeDisabled();
		await page.getByRole('button', { name: 'Add Server' }).click();
		const form = page.getByRole('form', { name: 'Add Server' });
		const add = form.getByRole('button', { name: 'Add', exact: true });
		await expect(add).toBeDisabled();
		await form.getByLabel('URL').fill('   ');
		await expect(add).toBeDisabled();
		await form.getByLabel('URL').fill('http://10.0.0.9:8000 ');
		await form.getByLabel('Max Concurrent').fill('');
		await form.getByLabel('Priority (1 = highest)').fill('25');
		await engine.clearRequests();
		await withStillClock(page, async () => {
			await add.click();
			await expect(status(page)).toHaveText('Server added');
		});
		await expect(form).toHaveCount(0);
		// The list's reload may still be on its way when the message shows.
		await expect
			.poll(async () => described(await actionRequests(engine)))
			.toEqual([`POST ${API}/servers`, `GET ${API}/servers`]);
		const [post] = await engine.requestsTo(`${API}/servers`, 'POST');
		expect(JSON.parse(post!.body)).toEqual({
			name: 'Server',
			url: 'http://10.0.0.9:8000 ',
			api_key: '',
			max_concurrent: 0,
			priority: 25
		});
		await expect(serverRows(page)).toHaveCount(1);
		await expect(page.getByTestId('servers-summary')).toHaveText('1 server | 1 enabled | 0 healthy');
		const backendOption = section(page, 'backend').getByRole('radio', { name: /Server/ });
		await expect(backendOption).toHaveCount(1);

		// A refused switch shows the stored state again.
		const toggle = serverRows(page).getByRole('switch');
		await engine.fault({ method: 'PATCH', path: `${API}/servers/srv-1`, status: 500, body: '', times: 1 });
		await withStillClock(page, async () => {
			await toggle.click();
			await expect(status(page)).toHaveText(/^API 500 from .*\/servers\/srv-1$/);
		});
		await expect(toggle).toHaveAttribute('aria-checked', 'true');
		await expect(backendOption).toHaveCount(1);

		await engine.clearRequests();
		await toggle.click();
		await expect(toggle).toHaveAttribute('aria-checked', 'false');
		await expect(serverRows(page)).toContainText('Disabled');
		await expect(backendOption).toHaveCount(0);
		const [patch] = await engine.requestsTo(`${API}/servers/srv-1`, 'PATCH');
		expect(JSON.parse(patch!.body)).toEqual({ enabled: false });

		await withStillClock(page, async () => {
			await serverRows(page).getByRole('button', { name: 'Test' }).click();
			await expect(status(page)).toHaveText('Server check failed: Server is disabled or its URL is invalid');
		});
		await expect(serverRows(page).getByTestId('health-dot')).toHaveAttribute('title', 'Server is disabled or its URL is invalid');
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Check All' }).click();
			await expect(status(page)).toHaveText('All servers checked');
		});
	});

	test('edit, default and remove (no sends nothing, yes removes)', async ({ page, engine }) => {
		await engine.setState({ servers: [SERVER, { ...SERVER, id: 'srv-b', name: 'Spare', is_default: false }] });
		await openSettings(page, engine);
		await expect(page.getByTestId('servers-summary')).toHaveText('2 servers | 2 enabled | 2 healthy');
		const spare = serverRows(page).nth(1);
		await spare.getByRole('button', { name: 'Edit' }).click();
		const form = page.getByRole('form', { name: 'Edit Server' });
		await expect(form.getByLabel('Name')).toHaveValue('Spare');
		await form.getByLabel('Name').fill('Spare box');
		await withStillClock(page, async () => {
			await form.getByRole('button', { name: 'Save' }).click();
			await expect(status(page)).toHaveText('Server updated');
		});
		await expect(spare).toContainText('Spare box');

		await withStillClock(page, async () => {
			await spare.getByRole('button', { name: 'Default' }).click();
			await expect(status(page)).toHaveText('Default server updated');
		});
		await expect(serverRows(page).nth(0).getByRole('button', { name: 'Default' })).toBeVisible();
		await expect(spare.getByRole('button', { name: 'Default' })).toHaveCount(0);

		await engine.clearRequests();
		await spare.getByRole('button', { name: 'Remove' }).click();
		const dialog = page.getByRole('alertdialog');
		await expect(dialog).toContainText('Remove server "Spare box"?');
		await dialog.getByRole('button', { name: 'Cancel' }).click();
		await expect(serverRows(page)).toHaveCount(2);
		await spare.getByRole('button', { name: 'Remove' }).click();
		await withStillClock(page, async () => {
			await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
			await expect(status(page)).toHaveText('Server removed');
		});
		await expect(serverRows(page)).toHaveCount(1);
		expect(described(await actionRequests(engine))).toEqual([`DELETE ${API}/servers/srv-b`]);
	});

	test('the cloud preset twice: added, then "already registered"', async ({ page, engine }) => {
		await openSettings(page, engine);
		const preset = page.getByRole('button', { name: 'Add ACE Music Cloud' });
		await withStillClock(page, async () => {
			await preset.click();
			await expect(status(page)).toHaveText('ACE Music Cloud added');
		});
		await expect(serverRows(page)).toHaveCount(1);
		await expect(serverRows(page)).toContainText('Preset');
		await withStillClock(page, async () => {
			await preset.click();
			await expect(status(page)).toHaveText('ACE Music Cloud is already registered');
		});
		expect(await engine.requestsTo(`${API}/servers/add-preset/ace-music-cloud`, 'POST')).toHaveLength(2);
	});

	test('a failed reload keeps the list the user saw, and says so', async ({ page, engine }) => {
		await engine.setState({ servers: [SERVER] });
		await openSettings(page, engine);
		await engine.fault({ method: 'GET', path: `${API}/servers`, status: 503, body: 'busy', times: 1 });
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Add ACE Music Cloud' }).click();
			await expect(status(page)).toHaveText('ACE Music Cloud added, but the server list could not be reloaded: busy');
		});
		await expect(serverRows(page)).toHaveCount(1);
		await expect(serverRows(page)).toContainText('Studio GPU');
	});
});

test.describe('settings: models, sharing, GPU, connection and updates', () => {
	test('the model manager shows the built-in lists beside the engine report', async ({ page, engine }) => {
		const settings = (await engine.state()).settings as Record<string, unknown>;
		await engine.setState({ settings: { ...settings, default_model_id: 'lyra-lyrics-v2' } });
		await openSettings(page, engine);
		const turbo = page.getByTestId('dit-acestep-v15-turbo');
		await expect(turbo).toContainText('Active');
		await expect(turbo).toContainText('loaded');
		await expect(turbo).toContainText('Max 240s');
		await expect(turbo).toContainText('Lyrics + Instrumental');
		await expect(turbo).toContainText('VRAM: 6 GB');
		await expect(page.getByTestId('dit-acestep-v15-xl')).toContainText('VRAM: 12 GB');
		await expect(page.getByTestId('dit-acestep-v15-xl')).not.toContainText('Max');
		await expect(page.getByTestId('lm-lyra-lyrics-v2')).toContainText('Active');
		await expect(page.getByTestId('lm-acestep-5Hz-lm-1.7B')).toContainText('Available');
		await expect(page.getByTestId('backend-model')).toHaveCount(2);
		await expect(page.getByTestId('backend-model').first()).toContainText('acestep-v15-turbo v1.5');
	});

	test('open to network: URL and key from the load, reveal, copy while masked, regenerate', async ({
		page,
		engine,
		context,
		uiUrl
	}) => {
		await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(uiUrl).origin });
		const config = (await engine.state()).server_config as Record<string, unknown>;
		await engine.setState({ server_config: { ...config, access_url: '', local_ip: '192.168.7.7', api_key: LONG_KEY } });
		// The engine answers the mode change with the mode alone.
		await engine.fault({ method: 'PUT', path: `${API}/server-config`, status: 200, body: { auth_mode: 'open' }, times: 1 });
		await openSettings(page, engine);
		await expect(page.getByTestId('open-panel')).toHaveCount(0);
		await engine.clearRequests();
		await page.getByRole('radio', { name: /Local only/ }).click();
		await withStillClock(page, async () => {
			await page.getByRole('radio', { name: /Open to network/ }).click();
			await expect(status(page)).toHaveText('Backend mode updated to open');
		});
		const puts = await engine.requestsTo(`${API}/server-config`, 'PUT');
		expect(puts.map((r) => JSON.parse(r.body))).toEqual([{ auth_mode: 'open' }]);
		await expect(page.getByTestId('access-url')).toHaveText('http://192.168.7.7:8000');
		const key = page.getByTestId('api-key');
		await expect(key).toHaveText('pk_liv••••••••••••WXYZ');
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Copy API key' }).click();
			await expect(status(page)).toHaveText('API key copied');
		});
		expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(LONG_KEY);
		await page.getByRole('button', { name: 'Reveal' }).click();
		await expect(key).toHaveText(LONG_KEY);
		await page.getByRole('button', { name: 'Hide' }).click();
		await expect(key).toHaveText('pk_liv••••••••••••WXYZ');

		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Regenerate' }).click();
			await expect(status(page)).toHaveText('API key regenerated');
		});
		const fresh = ((await engine.state()).server_config as { api_key: string }).api_key;
		await expect(key).toHaveText(fresh);
		await expect(page.getByRole('button', { name: 'Hide' })).toBeVisible();
	});

	test('a refused mode change keeps the mode; a short key never shows whole', async ({ page, engine }) => {
		const config = (await engine.state()).server_config as Record<string, unknown>;
		await engine.setState({ server_config: { ...config, auth_mode: 'open', api_key: 'short-key1' } });
		await openSettings(page, engine);
		await expect(page.getByTestId('api-key')).toHaveText('••••••••••••y1');
		await engine.fault({ method: 'PUT', path: `${API}/server-config`, status: 500, body: 'not allowed', times: 1 });
		await withStillClock(page, async () => {
			await page.getByRole('radio', { name: /Production/ }).click();
			await expect(status(page)).toHaveText('not allowed');
		});
		await expect(page.getByRole('radio', { name: /Open to network/ })).toBeChecked();
		await expect(page.getByRole('radio', { name: /Production/ })).not.toBeChecked();
		await expect(page.getByTestId('open-panel')).toBeVisible();
	});

	test('GPU status refreshes every 10 s while the page is shown, and stops off the page', async ({ page, engine }) => {
		const gpuCount = async () => (await engine.requestsTo(`${API}/gpu-status`)).length;
		// Counted as the page starts them: right after a runFor, before they reach the engine.
		const started = await countStartedRequests(page, `${API}/gpu-status`);
		// The page's clock stands still but for runFor: a slow machine's real seconds do not
		// add. (A link's navigation waits for a frame of that clock: runFor(100) after a click.)
		await stopClockAt(page, '2026-01-15T10:00:01Z');
		await completeSetup(page);
		await openPage(page, '/help');
		const go = async (name: string, title: RegExp) => {
			await page.getByRole('link', { name }).click();
			await page.clock.runFor(100);
			// The title is the new page's: the old one is gone.
			await expect(page).toHaveTitle(title);
		};
		// The page opens within those 100 ms, so its refreshes come 9.9 to 10 s after them.
		await go('Settings (press 5)', /^Settings/);
		await expect.poll(gpuCount).toBe(1);
		await expect(page.getByTestId('gpu-device')).toContainText('12% util');
		const gpu = (await engine.state()).gpu as Record<string, unknown>;
		await engine.setState({ gpu: { ...gpu, coordinator_status: 'busy', devices: [{ index: 1, name: 'Second', memory_total_mb: 0 }] } });
		await page.clock.runFor(9_000);
		expect(await started()).toBe(1);
		await page.clock.runFor(1_000);
		expect(await started()).toBe(2);
		await expect.poll(gpuCount).toBe(2);
		await expect(page.getByTestId('gpu-Coordinator')).toHaveText('busy');
		await expect(page.getByTestId('gpu-device')).toContainText('—°C');
		await expect(page.getByTestId('gpu-device')).toContainText('0% util');
		await page.clock.runFor(10_000);
		expect(await started()).toBe(3);

		await go('Help (press 6)', /^Help/);
		await page.clock.runFor(60_000);
		expect(await started()).toBe(3);

		await go('Settings (press 5)', /^Settings/);
		await expect.poll(started).toBe(4);
		await page.clock.runFor(10_000);
		expect(await started()).toBe(5);
		await expect.poll(gpuCount).toBe(5);
	});

	test('Reconnect checks once, refreshes the GPU status and reports what the check found', async ({
		page,
		engine,
		branch
	}) => {
		// The GPU reads the page starts, counted as it starts them.
		const gpuReads = await countStartedRequests(page, `${API}/gpu-status`);
		await openSettings(page, engine);
		await expect(page.getByTestId('connection-status')).toHaveText('connected');
		await expect(page.getByTestId('backend-url')).toHaveText(branch === 'desktop' ? engine.url : 'Same-origin / browser mode');
		await expect(page.getByTestId('connection-checked')).not.toHaveText('Last checked: —');
		// From here the page's clock stands still: neither the GPU panel's 10 s refresh nor the
		// monitor's next check comes between the test's count and its look, or takes the fault.
		await pauseClock(page);
		await engine.fault({ path: `${API}/health`, status: 500, body: '', times: 1 });
		const before = await gpuReads();
		await page.getByRole('button', { name: 'Reconnect to backend' }).click();
		await expect(status(page)).toHaveText('Reconnect attempted');
		await expect(page.getByTestId('connection-status')).toHaveText('error');
		await expect(page.getByTestId('connection-error')).toHaveText('Backend returned HTTP 500');
		// The message comes once the GPU read has been answered.
		expect(await gpuReads()).toBe(before + 1);
		await page.getByRole('button', { name: 'Reconnect to backend' }).click();
		await expect(status(page)).toHaveText('Reconnected to backend');
		await expect(page.getByTestId('connection-status')).toHaveText('connected');
		await expect(page.getByTestId('connection-error')).toHaveCount(0);
	});

	test('an update check succeeding, then failing; a hostile release address is no link', async ({ page, engine }) => {
		await engine.setState({
			updates: {
				update_available: true,
				current_version: '0.2.0',
				latest_version: '0.3.0',
				download_url: 'https://example.com/releases/0.3.0',
				release_notes: 'Line one\nLine two'
			}
		});
		await openSettings(page, engine);
		await expect(page.getByTestId('current-version')).toHaveText('0.2.0');
		const check = page.getByRole('button', { name: 'Check for Updates' });
		await withStillClock(page, async () => {
			await check.click();
			await expect(status(page)).toHaveText('Update available: v0.3.0');
		});
		const box = page.getByTestId('update-available');
		await expect(box).toContainText('v0.2.0 → v0.3.0');
		const link = box.getByRole('link', { name: 'View Release' });
		await expect(link).toHaveAttribute('href', 'https://example.com/releases/0.3.0');
		await expect(link).toHaveAttribute('target', '_blank');
		await expect(page.getByTestId('release-notes')).toHaveText('Line one\nLine two');

		await engine.fault({ path: `${API}/check-updates`, status: 502, body: 'GitHub unreachable', times: 1 });
		await check.click();
		await expect(page.getByTestId('update-error')).toHaveText('GitHub unreachable');
		await expect(box).toBeVisible();

		await engine.setState({
			updates: { update_available: true, current_version: '0.2.0', latest_version: '6.6.6', download_url: 'javascript:alert(document.domain)' }
		});
		await check.click();
		await expect(page.getByTestId('update-error')).toHaveCount(0);
		await expect(box).toContainText('v0.2.0 → v6.6.6');
		await expect(box.getByRole('link')).toHaveCount(0);
		await expect(page.locator('a[href^="javascript:"]')).toHaveCount(0);
	});
});
