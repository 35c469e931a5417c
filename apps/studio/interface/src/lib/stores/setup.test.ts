import { afterEach, describe, expect, it, vi } from 'vitest';
import { createSetupStore, isSetupComplete, STORAGE_KEYS, type SetupStore } from './setup.svelte';

const ENGINE = 'http://localhost:8000';
const HEALTH = `${ENGINE}/health`;
const GPU = `${ENGINE}/api/v1/studio/gpu-status`;
const MODELS = `${ENGINE}/api/v1/studio/models`;
const TAGS = 'http://localhost:11434/api/tags';

/** What the stub server does for one URL. */
type Reply = Response | Error | 'hang' | (() => Response);

const json = (value: unknown, status = 200) =>
	new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

/**
 * A fetch that answers from a table of URLs and records each call. A hanging answer ends only
 * when its request is aborted, with the abort's reason, as a browser's fetch does.
 */
function stubFetch(replies: Record<string, Reply>) {
	const calls: { url: string; init: RequestInit | undefined }[] = [];
	const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
		const url = String(input);
		calls.push({ url, init });
		const reply = replies[url] ?? new TypeError('Failed to fetch');
		if (reply === 'hang') {
			return new Promise<Response>((_, reject) => {
				init?.signal?.addEventListener('abort', () => reject(init.signal!.reason));
			});
		}
		if (reply instanceof Error) throw reply;
		return typeof reply === 'function' ? reply() : reply.clone();
	});
	return { fetch: fetch as unknown as typeof globalThis.fetch, calls };
}

class MemoryStorage {
	map = new Map<string, string>();
	writes: string[] = [];
	getItem = (k: string) => this.map.get(k) ?? null;
	setItem = (k: string, v: string) => {
		this.writes.push(k);
		this.map.set(k, v);
	};
	removeItem = (k: string) => void this.map.delete(k);
}

function makeStore(replies: Record<string, Reply> = {}, storage: MemoryStorage | null = new MemoryStorage()) {
	const net = stubFetch(replies);
	const store = createSetupStore({ fetch: net.fetch, storage: () => storage as unknown as Storage | null });
	return { store, net, storage };
}

afterEach(() => {
	vi.useRealTimers();
	localStorage.clear();
});

describe('steps', () => {
	type Action = (s: SetupStore) => void;
	const next: Action = (s) => s.nextStep();
	const prev: Action = (s) => s.prevStep();
	it.each([
		{ name: 'local: 1 -> 2', mode: 'local', from: 1, act: next, want: 2 },
		{ name: 'local: 2 -> 3', mode: 'local', from: 2, act: next, want: 3 },
		{ name: 'local: 3 stays 3', mode: 'local', from: 3, act: next, want: 3 },
		{ name: 'server: 1 -> 3', mode: 'server', from: 1, act: next, want: 3 },
		{ name: 'cloud: 1 -> 3', mode: 'cloud', from: 1, act: next, want: 3 },
		{ name: 'server: 0 -> 1', mode: 'server', from: 0, act: next, want: 1 },
		{ name: 'local: back 3 -> 2', mode: 'local', from: 3, act: prev, want: 2 },
		{ name: 'server: back 3 -> 1', mode: 'server', from: 3, act: prev, want: 1 },
		{ name: 'cloud: back 3 -> 1', mode: 'cloud', from: 3, act: prev, want: 1 },
		{ name: 'back from 0 stays 0', mode: 'local', from: 0, act: prev, want: 0 },
		{ name: 'goToStep clamps above', mode: 'local', from: 1, act: (s: SetupStore) => s.goToStep(9), want: 3 },
		{ name: 'goToStep clamps below', mode: 'local', from: 2, act: (s: SetupStore) => s.goToStep(-4), want: 0 },
		{ name: 'chooseServerMode: step 1, mode server', mode: 'local', from: 2, act: (s: SetupStore) => s.chooseServerMode(), want: 1 }
	] as const)('$name', ({ mode, from, act, want }) => {
		const { store } = makeStore();
		store.setConnectionMode(mode);
		store.goToStep(from);
		act(store);
		expect(store.setupStep).toBe(want);
	});

	it.each([
		['192.168.1.100:8000', 1, ['error', 'URL must start with http:// or https://']],
		['  ftp://host ', 1, ['error', 'URL must start with http:// or https://']],
		['HTTP://host', 1, ['error', 'URL must start with http:// or https://']],
		['http://192.168.1.100:8000', 3, ['idle', null]],
		[' https://gpu.lan/ ', 3, ['idle', null]]
	] as const)('server: Next with %j goes to step %i', (typed, want, result) => {
		const { store, storage } = makeStore();
		store.setConnectionMode('server');
		store.goToStep(1);
		store.setServerUrl(typed);
		store.nextStep();
		expect(store.setupStep).toBe(want);
		expect([store.serverTestResult, store.serverTestError]).toEqual(result);
		expect(storage!.writes).toEqual([]);
	});

	it('chooseServerMode switches the mode; the typed URL is kept as typed', () => {
		const { store } = makeStore();
		store.setServerUrl('  http://a/ ');
		store.chooseServerMode();
		expect([store.connectionMode, store.serverUrl]).toEqual(['server', '  http://a/ ']);
	});
});

describe('engine probes', () => {
	const gpuStatus = { available: true, devices: [{ name: 'RTX 4060', memory_total_mb: 7982 }] };

	it('ask the fixed local addresses with plain GETs, in order of start', async () => {
		const { store, net } = makeStore({ [HEALTH]: json({ status: 'ok' }), [GPU]: json(gpuStatus), [MODELS]: json({ models: [] }), [TAGS]: json({ models: [] }) });
		await store.runLocalChecks();
		expect(net.calls.map((c) => c.url)).toEqual([HEALTH, GPU, TAGS, MODELS]);
		for (const call of net.calls) {
			expect(Object.keys(call.init ?? {})).toEqual(['signal']);
		}
	});

	it('show their checking flags while they run, and clear them after', async () => {
		let release!: () => void;
		const gate = new Promise<void>((r) => (release = r));
		const net = stubFetch({});
		const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
			await gate;
			return net.fetch(input, init);
		});
		const store = createSetupStore({ fetch: fetch as unknown as typeof globalThis.fetch, storage: () => null });
		const round = store.runLocalChecks();
		expect([store.backendChecking, store.gpuDetecting, store.ollamaChecking, store.aceStepChecking]).toEqual([true, true, true, true]);
		release();
		await round;
		expect([store.backendChecking, store.gpuDetecting, store.ollamaChecking, store.aceStepChecking]).toEqual([false, false, false, false]);
	});

	// Each row: what the engine answers on every path; what the three engine probes conclude.
	it.each([
		{
			name: 'healthy engine with a GPU and ACE-Step',
			reply: { [HEALTH]: json({ status: 'ok' }), [GPU]: json(gpuStatus), [MODELS]: json({ ace_step: { available: true } }) },
			want: { backendHealthy: true, detectedGpu: { name: 'RTX 4060', vram: 7.8 }, gpuError: null, aceStepReady: true }
		},
		{
			name: 'error statuses',
			reply: { [HEALTH]: json({}, 503), [GPU]: json(gpuStatus, 500), [MODELS]: json({ ace_step: { available: true } }, 500) },
			want: { backendHealthy: false, detectedGpu: null, gpuError: 'no_gpu', aceStepReady: false }
		},
		{
			name: 'answers that are not JSON',
			reply: { [HEALTH]: new Response('ok'), [GPU]: new Response('<html>'), [MODELS]: new Response('') },
			want: { backendHealthy: true, detectedGpu: null, gpuError: 'no_gpu', aceStepReady: false }
		},
		{
			name: 'an engine with no GPU and no music model',
			reply: { [HEALTH]: json({}), [GPU]: json({ available: false, devices: [] }), [MODELS]: json({ models: [{ name: 'Other' }] }) },
			want: { backendHealthy: true, detectedGpu: null, gpuError: 'no_gpu', aceStepReady: false }
		},
		{
			name: 'no engine at all',
			reply: {} as Record<string, Reply>,
			want: { backendHealthy: false, detectedGpu: null, gpuError: 'no_gpu', aceStepReady: false }
		}
	])('$name', async ({ reply, want }) => {
		const { store } = makeStore(reply as Record<string, Reply>);
		await Promise.all([store.checkBackendHealth(), store.detectGpu(), store.checkMusicModels()]);
		expect({
			backendHealthy: store.backendHealthy,
			detectedGpu: store.detectedGpu,
			gpuError: store.gpuError,
			aceStepReady: store.aceStepReady
		}).toEqual(want);
	});

	it.each([
		{ probe: 'checkBackendHealth', limit: 5000, flag: 'backendChecking' },
		{ probe: 'detectGpu', limit: 3000, flag: 'gpuDetecting' },
		{ probe: 'checkOllama', limit: 3000, flag: 'ollamaChecking' },
		{ probe: 'checkMusicModels', limit: 5000, flag: 'aceStepChecking' }
	] as const)('$probe gives up after $limit ms', async ({ probe, limit, flag }) => {
		vi.useFakeTimers();
		const { store } = makeStore({ [HEALTH]: 'hang', [GPU]: 'hang', [TAGS]: 'hang', [MODELS]: 'hang' });
		const running = store[probe]();
		await vi.advanceTimersByTimeAsync(limit - 1);
		expect(store[flag]).toBe(true);
		await vi.advanceTimersByTimeAsync(1);
		await running;
		expect(store[flag]).toBe(false);
		expect([store.backendHealthy, store.ollamaAvailable, store.aceStepReady, store.detectedGpu]).toEqual([false, false, false, null]);
	});

	it('a new round clears the last results before it answers', async () => {
		const { store } = makeStore({ [HEALTH]: json({}), [GPU]: json(gpuStatus), [MODELS]: json({ ace_step: { available: true } }), [TAGS]: json({ models: [{ name: 'a' }] }) });
		await store.runLocalChecks();
		const second = store.runLocalChecks();
		expect([store.backendHealthy, store.detectedGpu, store.ollamaAvailable, store.ollamaModels.length, store.aceStepReady]).toEqual([false, null, false, 0, false]);
		await second;
		expect(store.backendHealthy && store.ollamaAvailable && store.aceStepReady).toBe(true);
	});

	it('of two overlapping rounds, the one that finishes last decides', async () => {
		let answer!: (r: Response) => void;
		let calls = 0;
		const fetch = vi.fn(() => {
			calls++;
			// The first round's health check answers late, and healthy; the second at once, not.
			if (calls === 1) return new Promise<Response>((r) => (answer = r));
			return Promise.resolve(json({}, 503));
		});
		const store = createSetupStore({ fetch: fetch as unknown as typeof globalThis.fetch, storage: () => null });
		const first = store.checkBackendHealth();
		await store.checkBackendHealth();
		expect(store.backendHealthy).toBe(false);
		answer(json({}));
		await first;
		expect([store.backendHealthy, store.backendChecking]).toEqual([true, false]);
	});
});

describe('chat-model server probe', () => {
	it.each([
		{
			name: 'two qwen2.5 after another family: the first of them is selected',
			reply: json({ models: [{ name: 'llama3:8b' }, { name: 'qwen2.5:7b' }, { name: 'qwen2.5:3b' }] }) as Reply,
			before: null,
			want: { ollamaAvailable: true, ollamaModels: ['llama3:8b', 'qwen2.5:7b', 'qwen2.5:3b'], selectedModel: 'qwen2.5:7b' }
		},
		{
			name: 'no preferred model: the first one, replacing an earlier choice',
			reply: json({ models: [{ name: 'mistral' }, { name: 'llama3' }] }),
			before: 'llama3',
			want: { ollamaAvailable: true, ollamaModels: ['mistral', 'llama3'], selectedModel: 'mistral' }
		},
		{
			name: 'no models installed: the choice stays',
			reply: json({ models: [] }),
			before: 'kept',
			want: { ollamaAvailable: true, ollamaModels: [], selectedModel: 'kept' }
		},
		{
			name: 'an error status with a JSON body still means it runs',
			reply: json({ error: 'busy' }, 500),
			before: null,
			want: { ollamaAvailable: true, ollamaModels: [], selectedModel: null }
		},
		{
			name: 'an answer that is not JSON',
			reply: new Response('404 page not found', { status: 404 }),
			before: 'kept',
			want: { ollamaAvailable: false, ollamaModels: [], selectedModel: 'kept' }
		},
		{ name: 'nothing listening', reply: new TypeError('Failed to fetch'), before: null, want: { ollamaAvailable: false, ollamaModels: [], selectedModel: null } }
	])('$name', async ({ reply, before, want }) => {
		const { store } = makeStore({ [TAGS]: reply });
		if (before) store.setSelectedModel(before);
		await store.checkOllama();
		expect({ ollamaAvailable: store.ollamaAvailable, ollamaModels: [...store.ollamaModels], selectedModel: store.selectedModel }).toEqual(want);
	});
});

describe('remote server test', () => {
	it.each([
		{ name: 'a 2xx answer', typed: 'http://10.0.0.5:8000', reply: json({}) as Reply, url: 'http://10.0.0.5:8000/health', want: ['ok', null] },
		{ name: 'trailing slashes and blanks dropped', typed: '  http://10.0.0.5:8000///  ', reply: json({}), url: 'http://10.0.0.5:8000/health', want: ['ok', null] },
		{ name: '503', typed: 'https://h', reply: new Response('', { status: 503 }), url: 'https://h/health', want: ['error', 'Server returned status 503'] },
		{ name: '404', typed: 'https://h', reply: new Response('', { status: 404 }), url: 'https://h/health', want: ['error', 'Server returned status 404'] },
		{ name: 'a failure with its text', typed: 'https://h', reply: new TypeError('Failed to fetch'), url: 'https://h/health', want: ['error', 'Failed to fetch'] },
		{ name: 'a failure without text', typed: 'https://h', reply: new Error(''), url: 'https://h/health', want: ['error', 'Connection failed'] }
	])('$name', async ({ typed, reply, url, want }) => {
		const { store, net } = makeStore({ [url]: reply });
		store.setServerUrl(typed);
		await store.testServerConnection();
		expect(net.calls.map((c) => c.url)).toEqual([url]);
		expect(Object.keys(net.calls[0]!.init ?? {})).toEqual(['signal']);
		expect([store.serverTestResult, store.serverTestError]).toEqual(want);
	});

	it.each(['', '    '])('does nothing for the URL %j', async (typed) => {
		const { store, net } = makeStore();
		store.setServerUrl(typed);
		await store.testServerConnection();
		expect(net.calls).toEqual([]);
		expect(store.serverTestResult).toBe('idle');
	});

	it.each(['192.168.1.100:8000', 'HTTP://host', 'ftp://host', '/'])(
		'refuses %j without asking anyone (it would be read against the page itself)',
		async (typed) => {
			const { store, net } = makeStore();
			store.setServerUrl(typed);
			await store.testServerConnection();
			expect(net.calls).toEqual([]);
			// "/" is empty once its slash is dropped: nothing to test.
			if (typed === '/') expect(store.serverTestResult).toBe('idle');
			else expect([store.serverTestResult, store.serverTestError]).toEqual(['error', 'URL must start with http:// or https://']);
		}
	);

	it('gives up after 8 s with the time-out\u2019s own message, and shows "testing" until then', async () => {
		vi.useFakeTimers();
		const { store } = makeStore({ 'http://slow/health': 'hang' });
		store.setServerUrl('http://slow');
		const running = store.testServerConnection();
		expect(store.serverTestResult).toBe('testing');
		await vi.advanceTimersByTimeAsync(7999);
		expect(store.serverTestResult).toBe('testing');
		await vi.advanceTimersByTimeAsync(1);
		await running;
		expect([store.serverTestResult, store.serverTestError]).toEqual(['error', 'signal timed out']);
	});

	it('keeps its result while the URL is edited or the mode changes; a new test clears the error', async () => {
		const { store } = makeStore({ 'http://a/health': new Response('', { status: 500 }), 'http://b/health': json({}) });
		store.setServerUrl('http://a');
		await store.testServerConnection();
		store.setServerUrl('http://b');
		store.setConnectionMode('cloud');
		expect([store.serverTestResult, store.serverTestError]).toEqual(['error', 'Server returned status 500']);
		await store.testServerConnection();
		expect([store.serverTestResult, store.serverTestError]).toEqual(['ok', null]);
	});
});

describe('finishing', () => {
	const K = STORAGE_KEYS;
	it.each([
		{
			name: 'local with a model: three keys, in order',
			setup: (s: SetupStore) => s.setSelectedModel('qwen2.5:3b'),
			earlier: {},
			writes: [K.setupComplete, K.connectionMode, K.selectedModel],
			want: { [K.setupComplete]: 'true', [K.connectionMode]: 'local', [K.selectedModel]: 'qwen2.5:3b' }
		},
		{
			name: 'server: the URL kept without blanks and trailing slashes',
			setup: (s: SetupStore) => {
				s.setConnectionMode('server');
				s.setServerUrl('  http://10.0.0.5:8000//  ');
			},
			earlier: {},
			writes: [K.setupComplete, K.connectionMode, K.serverUrl],
			want: { [K.setupComplete]: 'true', [K.connectionMode]: 'server', [K.serverUrl]: 'http://10.0.0.5:8000' }
		},
		{
			name: 'local after a server run: the earlier URL and model stay',
			setup: () => {},
			earlier: { [K.serverUrl]: 'http://old:8000', [K.selectedModel]: 'old-model', [K.connectionMode]: 'server' },
			writes: [K.setupComplete, K.connectionMode],
			want: { [K.setupComplete]: 'true', [K.connectionMode]: 'local', [K.serverUrl]: 'http://old:8000', [K.selectedModel]: 'old-model' }
		},
		{
			name: 'cloud, with blanks typed for a URL: no URL written',
			setup: (s: SetupStore) => {
				s.setServerUrl('   ');
				s.setConnectionMode('cloud');
			},
			earlier: {},
			writes: [K.setupComplete, K.connectionMode],
			want: { [K.setupComplete]: 'true', [K.connectionMode]: 'cloud' }
		}
	])('$name', ({ setup, earlier, writes, want }) => {
		const storage = new MemoryStorage();
		for (const [k, v] of Object.entries(earlier)) storage.map.set(k, v);
		const { store } = makeStore({}, storage);
		setup(store);
		expect(store.isSetupComplete()).toBe(false);
		store.completeSetup();
		expect([store.setupComplete, store.isSetupComplete()]).toEqual([true, true]);
		expect(storage.writes).toEqual(writes);
		expect(Object.fromEntries(storage.map)).toEqual(want);
	});

	it('without local storage writes nothing and does not fail', () => {
		const { store } = makeStore({}, null);
		expect(() => store.completeSetup()).not.toThrow();
		expect([store.setupComplete, store.isSetupComplete()]).toEqual([true, false]);
	});

	it('with storage that refuses writes logs one line and does not fail', () => {
		const storage = new MemoryStorage();
		storage.setItem = () => {
			throw new DOMException('quota', 'QuotaExceededError');
		};
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const { store } = makeStore({}, storage);
		expect(() => store.completeSetup()).not.toThrow();
		expect(error).toHaveBeenCalledTimes(1);
		expect(error.mock.calls[0]![0]).toBe('[Setup] Could not save the set-up choices:');
		error.mockRestore();
	});

	it('the application store writes the browser storage, and isSetupComplete then holds', async () => {
		const { setupStore } = await import('./setup.svelte');
		expect(setupStore.isSetupComplete()).toBe(false);
		setupStore.completeSetup();
		expect(localStorage.getItem('plovex_setup_complete')).toBe('true');
		expect(localStorage.getItem('plovex_connection_mode')).toBe('local');
		expect(isSetupComplete()).toBe(true);
	});

	it.each([
		{ value: 'true', want: true },
		{ value: 'TRUE', want: false },
		{ value: '1', want: false },
		{ value: null, want: false }
	])('isSetupComplete with the key %j', ({ value, want }) => {
		if (value !== null) localStorage.setItem('plovex_setup_complete', value);
		expect(isSetupComplete()).toBe(want);
	});
});
