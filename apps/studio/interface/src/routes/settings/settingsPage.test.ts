import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, type GenerationServer } from '$lib/api/backendClient';
import { createSettingsPage, GPU_REFRESH_MS, type SettingsEngine, type SettingsPage } from './settingsPage.svelte';
import { maskApiKey } from './settingsView';

const SETTINGS = { default_duration: 60, default_genre: 'pop', generation_backend: 'local', extra_key: 'kept' };
const SERVERS: GenerationServer[] = [
	{ id: 's1', name: 'One', url: 'http://a:8000', enabled: true, is_default: true, health_status: 'healthy' },
	{ id: 's2', name: 'Two', url: 'http://b:8000', enabled: false, is_default: false, health_status: 'unknown' }
];

/** A promise the test settles by hand. */
function deferred<T>() {
	let resolve!: (value: T) => void;
	let reject!: (err: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

type Call = (...args: never[]) => unknown;
/** An engine call the test can script; it takes any arguments and answers anything. */
const call = (impl: (...args: never[]) => unknown) => vi.fn<Call>(impl);

function makeEngine(overrides: Partial<Record<keyof SettingsEngine, ReturnType<typeof call>>> = {}) {
	const engine = {
		getSettings: call(async () => ({ ...SETTINGS })),
		getModels: call(async () => ({ models: [], default_model: 'acestep-v15-turbo' })),
		getGpuStatus: call(async () => ({ devices: [], coordinator_status: 'idle' })),
		getStats: call(async () => ({ total_tracks: 3 })),
		getServerConfig: call(async () => ({ auth_mode: 'local', access_url: 'http://x:8000', api_key: 'k'.repeat(24) })),
		listServers: call(async () => ({ servers: SERVERS.map((s) => ({ ...s })) })),
		updateSettings: call(async (body: object) => ({ ...body })),
		addServer: call(async () => ({})),
		updateServer: call(async () => ({})),
		deleteServer: call(async () => undefined),
		testServer: call(async () => ({ health_status: 'healthy', last_error: '', last_health_check: 'now' })),
		setDefaultServer: call(async () => ({})),
		checkAllServers: call(async () => ({ results: [] })),
		addCloudPreset: call(async () => ({})),
		updateServerConfig: call(async (body: { auth_mode: string }) => ({ auth_mode: body.auth_mode })),
		generateServerApiKey: call(async () => ({ api_key: 'pk_new_key_0123456789' })),
		checkUpdates: call(async () => ({ update_available: false, current_version: '0.2.0' })),
		checkConnection: call(async () => undefined),
		getConnectionStatus: call(() => 'connected'),
		...overrides
	};
	return engine;
}

async function openPage(engine = makeEngine(), more: { confirm?: boolean; clipboard?: (t: string) => Promise<void> } = {}) {
	const confirm = vi.fn(async () => more.confirm ?? true);
	const writeClipboard = vi.fn(more.clipboard ?? (async () => undefined));
	const page = createSettingsPage({ engine: engine as unknown as SettingsEngine, confirm, writeClipboard });
	await page.load();
	return { page, engine, confirm, writeClipboard };
}

afterEach(() => vi.useRealTimers());

describe('page load', () => {
	it('loads everything, then the servers', async () => {
		const { page, engine } = await openPage();
		expect(page.loading).toBe(false);
		expect((page.preferences.settings as Record<string, unknown>).extra_key).toBe('kept');
		expect(page.servers.list.map((s) => s.id)).toEqual(['s1', 's2']);
		expect(page.stats?.total_tracks).toBe(3);
		// Each answer goes to its owner.
		expect(page.models?.default_model).toBe('acestep-v15-turbo');
		expect(page.gpu?.coordinator_status).toBe('idle');
		expect(page.sharing.config?.access_url).toBe('http://x:8000');
		for (const load of ['getSettings', 'getModels', 'getGpuStatus', 'getStats', 'getServerConfig', 'listServers'] as const) {
			expect(engine[load]).toHaveBeenCalledTimes(1);
		}
	});

	it('the server list is read only once all five loads have settled; the page loads until it is read', async () => {
		const stats = deferred<object>();
		const list = deferred<object>();
		const engine = makeEngine({ getStats: call(() => stats.promise), listServers: call(() => list.promise) });
		const page = createSettingsPage({
			engine: engine as unknown as SettingsEngine,
			confirm: async () => true,
			writeClipboard: async () => undefined
		});
		const loading = page.load();
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(engine.listServers).not.toHaveBeenCalled();
		expect(page.loading).toBe(true);
		// The five answers are stored together, once all five have settled.
		expect(page.preferences.settings).toBeNull();
		stats.reject(new Error('down'));
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(engine.listServers).toHaveBeenCalledTimes(1);
		expect(page.preferences.settings).not.toBeNull();
		expect(page.loading).toBe(true);
		list.resolve({ servers: SERVERS });
		await loading;
		expect(page.loading).toBe(false);
		expect(page.servers.list).toHaveLength(2);
	});

	it.each(['getSettings', 'getModels', 'getGpuStatus', 'getStats', 'getServerConfig'] as const)(
		'%s failing alone empties its own item only: the rest loads, Save and the servers section work',
		async (failing) => {
			const engine = makeEngine({
				[failing]: call(async () => {
					throw new ApiError(500, 'down', 'u');
				})
			});
			const { page } = await openPage(engine);
			const items = {
				getSettings: page.preferences.settings,
				getModels: page.models,
				getGpuStatus: page.gpu,
				getStats: page.stats,
				getServerConfig: page.sharing.config
			};
			for (const [load, item] of Object.entries(items)) expect(item === null, load).toBe(load === failing);
			expect(page.servers.list.map((s) => s.id)).toEqual(['s1', 's2']);
			expect(page.status.current).toBeNull();
			await page.servers.checkAll();
			expect(page.status.current?.text).toBe('All servers checked');
			await page.preferences.save();
			if (failing === 'getSettings') expect(engine.updateSettings).not.toHaveBeenCalled();
			else expect(page.status.current?.text).toBe('Settings saved');
		}
	);

	it('every load failing leaves each item empty and says nothing', async () => {
		const fail = vi.fn(async () => {
			throw new ApiError(500, 'down', 'u');
		});
		const engine = makeEngine({
			getSettings: fail,
			getModels: fail,
			getGpuStatus: fail,
			getStats: fail,
			getServerConfig: fail,
			listServers: fail
		});
		const { page } = await openPage(engine);
		const items = [page.preferences.settings, page.models, page.gpu, page.stats, page.sharing.config];
		expect(items).toEqual([null, null, null, null, null]);
		expect(page.servers.list).toEqual([]);
		expect(page.loading).toBe(false);
		expect(page.status.current).toBeNull();
	});
});

describe('preferences', () => {
	it('an untouched tempo is not sent; a moved one is; the answer becomes the copy', async () => {
		const { page, engine } = await openPage();
		await page.preferences.save();
		expect(engine.updateSettings.mock.calls[0]![0]).toEqual(SETTINGS);
		expect(engine.updateSettings.mock.calls[0]![0]).not.toHaveProperty('default_tempo');
		page.preferences.setField('default_tempo', 128);
		await page.preferences.save();
		expect(engine.updateSettings.mock.calls[1]![0]).toEqual({ ...SETTINGS, default_tempo: 128 });
		expect(page.status.current?.text).toBe('Settings saved');
	});

	it.each([
		{ err: new ApiError(422, 'default_duration out of range', 'u'), want: 'default_duration out of range' },
		{ err: new Error(''), want: 'Failed to save settings' }
	])('a failed save shows "$want" and keeps the edits', async ({ err, want }) => {
		const engine = makeEngine({
			updateSettings: call(async () => {
				throw err;
			})
		});
		const { page } = await openPage(engine);
		page.preferences.setField('default_genre', 'jazz');
		await page.preferences.save();
		expect(page.preferences.settings?.default_genre).toBe('jazz');
		expect(page.status.current).toEqual({ text: want, kind: 'error' });
		expect(page.preferences.saving).toBe(false);
	});

	it.each([
		['a text', (page: SettingsPage) => page.preferences.setField('default_mood', 'dreamy'), { default_mood: 'dreamy' }],
		['a check box', (page: SettingsPage) => page.preferences.setField('auto_play_generated', true), { auto_play_generated: true }],
		['the generation backend', (page: SettingsPage) => page.preferences.chooseBackend('cloud'), { generation_backend: 'cloud' }]
	])('%s edited while a save runs keeps the user\'s value, for the next save; the rest takes the answer', async (_, edit, kept) => {
		const late = deferred<object>();
		const engine = makeEngine({ updateSettings: call(() => late.promise) });
		const { page } = await openPage(engine);
		const saving = page.preferences.save();
		edit(page);
		late.resolve({ ...SETTINGS, default_genre: 'From the engine' });
		await saving;
		expect(page.preferences.settings).toEqual({ ...SETTINGS, default_genre: 'From the engine', ...kept });
		expect(page.status.current?.text).toBe('Settings saved');
		expect(page.preferences.saving).toBe(false);
		await page.preferences.save();
		expect(engine.updateSettings.mock.calls[1]![0]).toEqual({ ...SETTINGS, default_genre: 'From the engine', ...kept });
	});

	it('without a copy, edits and saves do nothing', async () => {
		const engine = makeEngine({ getSettings: call(async () => Promise.reject(new Error('x'))) });
		const { page } = await openPage(engine);
		page.preferences.setField('default_genre', 'jazz');
		await page.preferences.save();
		expect(page.preferences.settings).toBeNull();
		expect(engine.updateSettings).not.toHaveBeenCalled();
	});
});

describe('the status message', () => {
	it('stays 4 s; a different text restarts the time, the same text does not', async () => {
		vi.useFakeTimers();
		const { page } = await openPage();
		await page.preferences.save();
		vi.advanceTimersByTime(3000);
		await page.preferences.save(); // "Settings saved" again: the timer goes on
		vi.advanceTimersByTime(1000);
		expect(page.status.current).toBeNull();

		await page.preferences.save();
		vi.advanceTimersByTime(3000);
		await page.servers.checkAll(); // a different text: 4 s from now
		expect(page.status.current?.text).toBe('All servers checked');
		vi.advanceTimersByTime(3999);
		expect(page.status.current?.text).toBe('All servers checked');
		vi.advanceTimersByTime(1);
		expect(page.status.current).toBeNull();
	});

	it('is gone when the page is left, and a late answer shows nothing', async () => {
		const late = deferred<object>();
		const { page } = await openPage(makeEngine({ updateSettings: call(() => late.promise) }));
		const saving = page.preferences.save();
		page.leave();
		late.resolve({ ...SETTINGS });
		await saving;
		expect(page.status.current).toBeNull();
	});
});

describe('generation servers', () => {
	it('adding sends the form as the rules give it, closes the form and reloads', async () => {
		const { page, engine } = await openPage();
		page.servers.openAdd();
		page.servers.setFormField('url', ' http://10.1.1.1:8000 ');
		page.servers.setFormField('max_concurrent', '');
		await page.servers.submitForm();
		expect(engine.addServer).toHaveBeenCalledWith({
			name: 'Server',
			url: ' http://10.1.1.1:8000 ',
			api_key: '',
			max_concurrent: 0,
			priority: 1
		});
		expect(page.servers.formOpen).toBe(false);
		expect(engine.listServers).toHaveBeenCalledTimes(2);
		expect(page.status.current?.text).toBe('Server added');
	});

	it('editing sends to the edited server; a failure keeps the form open with its values', async () => {
		const engine = makeEngine({
			updateServer: call(async () => {
				throw new Error('');
			})
		});
		const { page } = await openPage(engine);
		page.servers.openEdit(page.servers.list[1]!);
		page.servers.setFormField('name', 'Renamed');
		await page.servers.submitForm();
		expect(engine.updateServer).toHaveBeenCalledWith('s2', expect.objectContaining({ name: 'Renamed', url: 'http://b:8000' }));
		expect(page.status.current?.text).toBe('Failed to add server');
		expect(page.servers.formOpen).toBe(true);
		expect(page.servers.form.name).toBe('Renamed');
	});

	it('a blank URL sends nothing', async () => {
		const { page, engine } = await openPage();
		page.servers.openAdd();
		page.servers.setFormField('url', '   ');
		await page.servers.submitForm();
		expect(engine.addServer).not.toHaveBeenCalled();
	});

	it('a failed reload after a change keeps the list the user saw, and says so', async () => {
		const engine = makeEngine();
		const { page } = await openPage(engine);
		engine.listServers.mockRejectedValueOnce(new TypeError('Failed to fetch'));
		await page.servers.addPreset();
		expect(engine.addCloudPreset).toHaveBeenCalledTimes(1);
		expect(page.servers.list.map((s) => s.id)).toEqual(['s1', 's2']);
		expect(page.status.current).toEqual({
			text: 'ACE Music Cloud added, but the server list could not be reloaded: Failed to fetch',
			kind: 'error'
		});
	});

	it('the cloud preset a second time is "already registered"', async () => {
		const engine = makeEngine();
		engine.addCloudPreset
			.mockResolvedValueOnce({})
			.mockRejectedValueOnce(new ApiError(409, '{"detail":"409: preset already registered"}', 'u'));
		const { page } = await openPage(engine);
		await page.servers.addPreset();
		expect(page.status.current?.text).toBe('ACE Music Cloud added');
		await page.servers.addPreset();
		expect(page.status.current?.text).toBe('ACE Music Cloud is already registered');
		expect(page.servers.addingPreset).toBe(false);
	});

	it.each([
		{ name: 'switching off', fails: false, want: false, message: null },
		{ name: 'a failed switch', fails: true, want: true, message: 'Failed to toggle server' }
	])('$name', async ({ fails, want, message }) => {
		const engine = makeEngine({
			updateServer: call(async () => {
				if (fails) throw new Error('');
			})
		});
		const { page } = await openPage(engine);
		await page.servers.toggle(page.servers.list[0]!);
		expect(engine.updateServer).toHaveBeenCalledWith('s1', { enabled: false });
		expect(page.servers.list[0]!.enabled).toBe(want);
		expect(page.status.current?.text ?? null).toBe(message);
	});

	it('removal asks first: no sends nothing, yes removes the server without a reload', async () => {
		const declined = await openPage(makeEngine(), { confirm: false });
		await declined.page.servers.remove(declined.page.servers.list[0]!);
		expect(declined.confirm).toHaveBeenCalledWith('Remove server "One"?');
		expect(declined.engine.deleteServer).not.toHaveBeenCalled();
		expect(declined.page.servers.list).toHaveLength(2);

		const agreed = await openPage();
		await agreed.page.servers.remove(agreed.page.servers.list[0]!);
		expect(agreed.engine.deleteServer).toHaveBeenCalledWith('s1');
		expect(agreed.page.servers.list.map((s) => s.id)).toEqual(['s2']);
		expect(agreed.engine.listServers).toHaveBeenCalledTimes(1);
		expect(agreed.page.status.current?.text).toBe('Server removed');
	});

	it('a test marks the server while it runs and takes the answer', async () => {
		const answer = deferred<object>();
		const engine = makeEngine({ testServer: call(() => answer.promise) });
		const { page } = await openPage(engine);
		const testing = page.servers.test(page.servers.list[1]!);
		expect(page.servers.testingId).toBe('s2');
		answer.resolve({ health_status: 'unhealthy', last_error: 'refused', last_health_check: 't' });
		await testing;
		expect(page.servers.testingId).toBeNull();
		expect(page.servers.list[1]).toMatchObject({ health_status: 'unhealthy', last_error: 'refused', last_health_check: 't' });
		expect(page.status.current?.text).toBe('Server check failed: refused');
	});

	it.each([
		{ call: 'deleteServer', act: 'remove', fallback: 'Failed to remove server' },
		{ call: 'setDefaultServer', act: 'makeDefault', fallback: 'Failed to set default' },
		{ call: 'testServer', act: 'test', fallback: 'Connection test failed' },
		{ call: 'checkAllServers', act: 'checkAll', fallback: 'Health check failed' },
		{ call: 'addCloudPreset', act: 'addPreset', fallback: 'Failed to add preset' }
	] as const)('a failed $act shows "$fallback" (or the engine text) and leaves the list as it was', async ({ call: name, act, fallback }) => {
		for (const [err, want] of [
			[new Error(''), fallback],
			[new ApiError(503, 'engine busy', 'u'), 'engine busy']
		] as const) {
			const engine = makeEngine({
				[name]: call(async () => {
					throw err;
				})
			});
			const { page } = await openPage(engine);
			const before = JSON.stringify(page.servers.list);
			await page.servers[act](page.servers.list[1]!);
			expect(page.status.current).toEqual({ text: want, kind: 'error' });
			expect(JSON.stringify(page.servers.list)).toBe(before);
			expect(page.servers.testingId).toBeNull();
		}
	});

	it('default moves to one server; check all takes each result', async () => {
		const engine = makeEngine({
			checkAllServers: call(async () => ({ results: [{ server_id: 's1', health_status: 'unhealthy', last_error: 'x' }] }))
		});
		const { page } = await openPage(engine);
		await page.servers.makeDefault(page.servers.list[1]!);
		expect(page.servers.list.map((s) => s.is_default)).toEqual([false, true]);
		await page.servers.checkAll();
		expect(page.servers.list[0]).toMatchObject({ health_status: 'unhealthy', last_error: 'x' });
		expect(page.servers.list[1]!.health_status).toBe('unknown');
	});
});

describe('sharing', () => {
	it('choosing the current mode sends nothing; another mode keeps the loaded URL and key', async () => {
		const { page, engine } = await openPage();
		await page.sharing.chooseMode('local');
		expect(engine.updateServerConfig).not.toHaveBeenCalled();
		await page.sharing.chooseMode('open');
		expect(engine.updateServerConfig).toHaveBeenCalledWith({ auth_mode: 'open' });
		expect(page.sharing.config).toMatchObject({ auth_mode: 'open', access_url: 'http://x:8000', api_key: 'k'.repeat(24) });
		expect(page.status.current?.text).toBe('Backend mode updated to open');
	});

	it('a failed mode change keeps the mode', async () => {
		const engine = makeEngine({
			updateServerConfig: call(async () => {
				throw new Error('');
			})
		});
		const { page } = await openPage(engine);
		await page.sharing.chooseMode('production');
		expect(page.sharing.config?.auth_mode).toBe('local');
		expect(page.sharing.changingMode).toBe(false);
		expect(page.status.current?.text).toBe('Failed to update backend mode');
	});

	it('regenerate shows the new key in full; a failure keeps the old one', async () => {
		const engine = makeEngine();
		const { page } = await openPage(engine);
		await page.sharing.regenerateKey();
		expect(page.sharing.config).toMatchObject({ api_key: 'pk_new_key_0123456789', api_key_set: true });
		expect(page.sharing.revealKey).toBe(true);
		page.sharing.toggleReveal();
		engine.generateServerApiKey.mockRejectedValueOnce(new Error(''));
		await page.sharing.regenerateKey();
		expect(page.sharing.config?.api_key).toBe('pk_new_key_0123456789');
		expect(page.sharing.revealKey).toBe(false);
		expect(page.status.current?.text).toBe('Failed to regenerate API key');
	});

	it('copy writes the whole key; an empty text copies nothing', async () => {
		const { page, writeClipboard } = await openPage();
		await page.sharing.copyText(page.sharing.config?.api_key, 'API key');
		expect(writeClipboard).toHaveBeenCalledWith('k'.repeat(24));
		expect(page.status.current?.text).toBe('API key copied');
		await page.sharing.copyText('', 'Access URL');
		expect(writeClipboard).toHaveBeenCalledTimes(1);
	});

	it('when the clipboard refuses, the document copy command copies the text', async () => {
		const execCommand = vi.fn(() => true);
		Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true });
		let selected = '';
		execCommand.mockImplementation(() => {
			const field = document.querySelector('textarea');
			selected = field ? field.value.slice(field.selectionStart, field.selectionEnd) : '';
			return true;
		});
		const { page } = await openPage(makeEngine(), { clipboard: async () => Promise.reject(new Error('denied')) });
		await page.sharing.copyText('http://x:8000', 'Access URL');
		expect(execCommand).toHaveBeenCalledWith('copy');
		expect(selected).toBe('http://x:8000');
		expect(document.querySelectorAll('textarea')).toHaveLength(0);
		expect(page.status.current?.text).toBe('Access URL copied');
	});
});

describe('GPU refresh, reconnect and updates', () => {
	it('ticks every 10 s from opening until the page is left', async () => {
		vi.useFakeTimers();
		const engine = makeEngine();
		const page = createSettingsPage({
			engine: engine as unknown as SettingsEngine,
			confirm: async () => true,
			writeClipboard: async () => undefined
		});
		page.open();
		await vi.advanceTimersByTimeAsync(GPU_REFRESH_MS - 1);
		expect(engine.getGpuStatus).toHaveBeenCalledTimes(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(engine.getGpuStatus).toHaveBeenCalledTimes(2);
		await vi.advanceTimersByTimeAsync(GPU_REFRESH_MS);
		expect(engine.getGpuStatus).toHaveBeenCalledTimes(3);
		page.leave();
		await vi.advanceTimersByTimeAsync(5 * GPU_REFRESH_MS);
		expect(engine.getGpuStatus).toHaveBeenCalledTimes(3);
	});

	it('a slow older answer does not replace a newer one; a failure keeps the status', async () => {
		const first = deferred<object>();
		const second = deferred<object>();
		const engine = makeEngine();
		const { page } = await openPage(engine);
		engine.getGpuStatus.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
		const a = page.refreshGpu();
		const b = page.refreshGpu();
		second.resolve({ coordinator_status: 'busy', suggest_cloud: true });
		await b;
		first.resolve({ coordinator_status: 'stale' });
		await a;
		expect(page.gpu).toEqual({ coordinator_status: 'busy', suggest_cloud: true });
		engine.getGpuStatus.mockRejectedValueOnce(new Error('down'));
		await page.refreshGpu();
		expect(page.gpu?.coordinator_status).toBe('busy');
	});

	it.each([
		{ status: 'connected', want: 'Reconnected to backend' },
		{ status: 'disconnected', want: 'Reconnect attempted' }
	])('reconnect while $status says "$want"', async ({ status, want }) => {
		const engine = makeEngine({ getConnectionStatus: call(() => status) });
		const { page } = await openPage(engine);
		await page.connection.reconnect();
		expect(engine.checkConnection).toHaveBeenCalledTimes(1);
		expect(engine.getGpuStatus).toHaveBeenCalledTimes(2);
		expect(page.status.current?.text).toBe(want);
		expect(page.connection.reconnecting).toBe(false);
	});

	it('an update check succeeding, then failing, keeps the answer and shows the error; the next check clears it', async () => {
		const engine = makeEngine();
		engine.checkUpdates
			.mockResolvedValueOnce({ update_available: true, current_version: '0.2.0', latest_version: '0.3.0' })
			.mockRejectedValueOnce(new Error(''))
			.mockReturnValueOnce(new Promise(() => undefined));
		const { page } = await openPage(engine);
		await page.updates.check();
		expect(page.status.current?.text).toBe('Update available: v0.3.0');
		page.status.clear();
		await page.updates.check();
		expect(page.updates.error).toBe('Update check failed');
		expect(page.updates.info?.latest_version).toBe('0.3.0');
		expect(page.status.current).toBeNull();
		void page.updates.check();
		expect(page.updates.error).toBeNull();
		expect(page.updates.checking).toBe(true);
	});
});

describe('odd answers of the engine', () => {
	it('a null server entry and a models list with a null entry: the records are listed, the rest loads', async () => {
		const engine = makeEngine({
			listServers: call(async () => ({ servers: [null, { ...SERVERS[0] }] })),
			getModels: call(async () => ({ models: [null, { id: 'm', capabilities: 'text' }] }))
		});
		const { page } = await openPage(engine);
		expect(page.servers.list.map((s) => s.id)).toEqual(['s1']);
		expect(page.preferences.settings).toEqual(SETTINGS);
		expect(page.loading).toBe(false);
	});
});

describe('answers a call cannot use', () => {
	// A call whose answer carries what the page cannot know fails on a 204, null, or an answer
	// without the field the page reads: its failure is shown, never its success.
	const useless: [string, unknown][] = [
		['204', undefined],
		['null', null],
		['a list', []],
		['a record without the field', {}],
		['the field of a wrong type', { api_key: 5, update_available: 'no', current_version: 2, health_status: 3 }]
	];

	it.each(useless)('Regenerate answered with %s: "Failed to regenerate API key", the old key stays', async (_, answer) => {
		const engine = makeEngine({ generateServerApiKey: call(async () => answer) });
		const { page } = await openPage(engine);
		await page.sharing.regenerateKey();
		expect(page.status.current).toEqual({ text: 'Failed to regenerate API key', kind: 'error' });
		expect(page.sharing.config?.api_key).toBe('k'.repeat(24));
		expect(page.sharing.revealKey).toBe(false);
	});

	it.each(useless)('Check for Updates answered with %s: "Update check failed", no version line', async (_, answer) => {
		const engine = makeEngine({ checkUpdates: call(async () => answer) });
		const { page } = await openPage(engine);
		await page.updates.check();
		expect(page.updates.error).toBe('Update check failed');
		expect(page.updates.info).toBeNull();
		expect(page.status.current?.kind).not.toBe('success');
	});

	it.each(useless)('a server test answered with %s: "Connection test failed", the server as it was', async (_, answer) => {
		const engine = makeEngine({ testServer: call(async () => answer) });
		const { page } = await openPage(engine);
		const before = JSON.stringify(page.servers.list);
		await page.servers.test(page.servers.list[0]!);
		expect(page.status.current).toEqual({ text: 'Connection test failed', kind: 'error' });
		expect(JSON.stringify(page.servers.list)).toBe(before);
	});
});

describe('answers that echo what was sent', () => {
	// Save Preferences: the answer's readable fields win, every other field keeps the value sent,
	// and the next save sends that copy.
	const TYPED = { ...SETTINGS, default_genre: 'synthwave', default_duration: 90, default_instrumental: false };
	it.each([
		{ name: '204', answer: undefined, want: TYPED },
		{ name: '{}', answer: {}, want: TYPED },
		{ name: 'null', answer: null, want: TYPED },
		{
			name: 'unreadable fields',
			answer: { default_instrumental: 'true', default_duration: 'NaN', default_genre: 123 },
			want: TYPED
		},
		{
			name: 'readable fields besides unreadable ones',
			answer: { default_genre: 123, default_mood: 'calm', default_duration: 120, other_key: 'new' },
			want: { ...TYPED, default_mood: 'calm', default_duration: 120, other_key: 'new' }
		}
	])('Save Preferences answered with $name: "Settings saved", and the copy keeps what was typed', async ({ answer, want }) => {
		const engine = makeEngine({ updateSettings: call(async () => answer) });
		const { page } = await openPage(engine);
		page.preferences.setField('default_genre', 'synthwave');
		page.preferences.setField('default_duration', 90);
		page.preferences.setField('default_instrumental', false);
		await page.preferences.save();
		expect(page.status.current).toEqual({ text: 'Settings saved', kind: 'success' });
		expect(page.preferences.settings).toEqual(want);
		await page.preferences.save();
		expect(engine.updateSettings.mock.calls[1]![0]).toEqual(want);
	});

	it('an empty lyrics model is a setting like any other: Save sends it', async () => {
		const engine = makeEngine({ getSettings: call(async () => ({ ...SETTINGS, default_model_id: '' })) });
		const { page } = await openPage(engine);
		await page.preferences.save();
		expect(engine.updateSettings.mock.calls[0]![0]).toEqual({ ...SETTINGS, default_model_id: '' });
		expect(page.preferences.settings?.default_model_id).toBe('');
	});

	// A mode change reads only `auth_mode` from its answer; the rest keeps the page's values.
	it.each([
		{ name: '204', answer: undefined, mode: 'open' },
		{ name: '{}', answer: {}, mode: 'open' },
		{ name: 'an unreadable mode', answer: { auth_mode: 5 }, mode: 'open' },
		{ name: 'another mode and other fields', answer: { auth_mode: 'production', api_key: 'other', access_url: 'http://y' }, mode: 'production' }
	])('a mode change answered with $name', async ({ answer, mode }) => {
		const engine = makeEngine({ updateServerConfig: call(async () => answer) });
		const { page } = await openPage(engine);
		await page.sharing.chooseMode('open');
		expect(page.sharing.config).toEqual({ auth_mode: mode, access_url: 'http://x:8000', api_key: 'k'.repeat(24) });
		expect(page.status.current).toEqual({ text: `Backend mode updated to ${mode}`, kind: 'success' });
		await page.sharing.chooseMode('local');
		expect(engine.updateServerConfig).toHaveBeenLastCalledWith({ auth_mode: 'local' });
	});

	it('a regenerated key that is empty is the new key: "Not set", and nothing to copy', async () => {
		const engine = makeEngine({ generateServerApiKey: call(async () => ({ api_key: '' })) });
		const { page, writeClipboard } = await openPage(engine);
		await page.sharing.regenerateKey();
		expect(page.status.current).toEqual({ text: 'API key regenerated', kind: 'success' });
		expect(page.sharing.config).toMatchObject({ api_key: '', api_key_set: false });
		expect(maskApiKey(page.sharing.config?.api_key, page.sharing.revealKey)).toBe('Not set');
		await page.sharing.copyText(page.sharing.config?.api_key, 'API key');
		expect(writeClipboard).not.toHaveBeenCalled();
	});
});

describe('changes answered 204', () => {
	it.each([
		{
			name: 'adding a server',
			call: 'addServer',
			act: async (page: SettingsPage) => {
				page.servers.openAdd();
				page.servers.setFormField('url', 'http://10.0.0.2:8000');
				await page.servers.submitForm();
			},
			text: 'Server added'
		},
		{
			name: 'editing a server',
			call: 'updateServer',
			act: async (page: SettingsPage) => {
				page.servers.openEdit(page.servers.list[0]!);
				await page.servers.submitForm();
			},
			text: 'Server updated'
		},
		{ name: 'setting the default', call: 'setDefaultServer', act: (page: SettingsPage) => page.servers.makeDefault(page.servers.list[1]!), text: 'Default server updated' },
		{ name: 'removing a server', call: 'deleteServer', act: (page: SettingsPage) => page.servers.remove(page.servers.list[0]!), text: 'Server removed' },
		{ name: 'adding the cloud preset', call: 'addCloudPreset', act: (page: SettingsPage) => page.servers.addPreset(), text: 'ACE Music Cloud added' }
	] as const)('$name: "$text"', async ({ call: name, act, text }) => {
		const engine = makeEngine({ [name]: call(async () => undefined) });
		const { page } = await openPage(engine);
		await act(page);
		expect(page.status.current).toEqual({ text, kind: 'success' });
		expect(page.servers.formOpen).toBe(false);
	});

	it('a switch answered 204 flips the server', async () => {
		const engine = makeEngine({ updateServer: call(async () => undefined) });
		const { page } = await openPage(engine);
		await page.servers.toggle(page.servers.list[1]!);
		expect(page.servers.list[1]!.enabled).toBe(true);
		expect(page.status.current).toBeNull();
	});
});

describe('servers without an id, and number ids', () => {
	it('an action on a server without an id sends nothing; a number id is sent as its text', async () => {
		const engine = makeEngine({
			listServers: call(async () => ({ servers: [{ name: 'No id', enabled: true }, { id: 5, name: 'Five', enabled: true }] }))
		});
		const { page, confirm } = await openPage(engine);
		const [noId, five] = page.servers.list;
		await page.servers.remove(noId!);
		await page.servers.test(noId!);
		await page.servers.toggle(noId!);
		await page.servers.makeDefault(noId!);
		page.servers.openEdit(noId!);
		expect(page.servers.formOpen).toBe(false);
		expect(confirm).not.toHaveBeenCalled();
		for (const name of ['deleteServer', 'testServer', 'updateServer', 'setDefaultServer'] as const) {
			expect(engine[name]).not.toHaveBeenCalled();
		}
		await page.servers.remove(five!);
		expect(engine.deleteServer.mock.calls).toEqual([['5']]);
	});
});
