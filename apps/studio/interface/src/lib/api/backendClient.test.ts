import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_GENERATION_PARAMS } from '$lib/studio/generationParams';
import { createConnectionStore } from './connection.svelte';

type Client = typeof import('./backendClient');
type Handler = (args: Record<string, unknown>) => unknown;

/** Loads a fresh copy of the client, inside the desktop window when a bridge is given. */
async function loadClient(bridge?: Record<string, Handler>): Promise<{ client: Client; invoke: ReturnType<typeof vi.fn> }> {
	vi.resetModules();
	const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
		const handler = bridge?.[command];
		if (!handler) throw new Error(`Command ${command} not found`);
		return handler(args);
	});
	if (bridge) window.__PLOVEX__ = { invoke };
	else delete window.__PLOVEX__;
	return { client: await import('./backendClient'), invoke };
}

/**
 * A fresh client whose connection monitor has answered once, so engine requests go out at
 * once (in the desktop window they wait for the monitor until then).
 */
async function loadSettledClient(bridge?: Record<string, Handler>) {
	const loaded = await loadClient(bridge);
	if (bridge) await loaded.client.checkConnection();
	return loaded;
}

/**
 * A connection store of its own: in the desktop branch when a bridge is given, whose
 * commands answer through `bridge`. Read through the same accessors as the application's.
 */
function loadMonitor(bridge?: Record<string, Handler>) {
	const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
		const handler = bridge?.[command];
		if (!handler) throw new Error(`Command ${command} not found`);
		return handler(args);
	});
	const store = createConnectionStore({
		desktop: bridge !== undefined,
		host: {
			getBackendUrl: () => invoke('get_backend_url', {}),
			setBackendUrl: (url) => invoke('set_backend_url', { url }),
			getBackendStatus: () => invoke('get_backend_status', {}) as never
		}
	});
	const client = {
		...store,
		connectionStore: store,
		getConnectionStatus: () => store.status,
		getConnectionError: () => store.error,
		getLastChecked: () => store.lastChecked
	};
	return { client, invoke };
}

interface Sent {
	url: string;
	init: RequestInit;
}

/** Replaces fetch; every call is recorded and answered by `answer`. */
function stubFetch(answer: (url: string, init: RequestInit) => Response | Promise<Response> = () => json({})) {
	const sent: Sent[] = [];
	const fn = vi.fn(async (url: string | URL | Request, init: RequestInit = {}) => {
		sent.push({ url: String(url), init });
		return answer(String(url), init);
	});
	vi.stubGlobal('fetch', fn);
	return sent;
}

const json = (value: unknown, status = 200) =>
	new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

const contentType = (s: Sent) => new Headers(s.init.headers).get('Content-Type');

beforeEach(() => {
	localStorage.clear();
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
	delete window.__PLOVEX__;
});

describe('request layer', () => {
	const branches = [
		{ name: 'browser', bridge: undefined, base: '', credentials: 'include' },
		{ name: 'desktop', bridge: {}, base: 'http://localhost:8000', credentials: 'omit' }
	] as const;

	const P = '/api/v1/studio';
	const cases: {
		call: (c: Client) => Promise<unknown>;
		method: string;
		path: string;
		body?: unknown;
		multipart?: boolean;
	}[] = [
		{ call: (c) => c.getJob('job-1'), method: 'GET', path: `${P}/jobs/job-1` },
		{ call: (c) => c.getJob('../tracks/x?y=1#z'), method: 'GET', path: `${P}/jobs/..%2Ftracks%2Fx%3Fy%3D1%23z` },
		{ call: (c) => c.deleteTrack('a b'), method: 'DELETE', path: `${P}/tracks/a%20b` },
		{ call: (c) => c.cancelJob('j'), method: 'POST', path: `${P}/jobs/j/cancel` },
		{ call: (c) => c.createConversation(), method: 'POST', path: `${P}/conversations`, body: { title: 'New Conversation' } },
		{ call: (c) => c.createConversation('Riffs'), method: 'POST', path: `${P}/conversations`, body: { title: 'Riffs' } },
		{
			call: (c) => c.createConversation({ title: 'T', session_id: 's' }),
			method: 'POST',
			path: `${P}/conversations`,
			body: { title: 'T', session_id: 's' }
		},
		{ call: (c) => c.listTracks(), method: 'GET', path: `${P}/tracks` },
		{
			call: (c) => c.listTracks({ search: '', genre: null, artist: undefined, sort_by: 'title', limit: 10 }),
			method: 'GET',
			path: `${P}/tracks?search=&sort_by=title&limit=10`
		},
		{
			call: (c) =>
				c.listConversations({ limit: 100, offset: null, pinned: false, session_id: '', search: 'rock & roll' }),
			method: 'GET',
			path: `${P}/conversations?limit=100&pinned=false&search=rock+%26+roll`
		},
		{
			call: (c) => c.listSessions({ search: '', limit: 20, offset: 0 }),
			method: 'GET',
			path: `${P}/sessions?limit=20&offset=0`
		},
		{
			call: (c) => c.updateMessage('c1', 2, 'edited'),
			method: 'PUT',
			path: `${P}/conversations/c1/messages/2`,
			body: { content: 'edited', role: 'user' }
		},
		{ call: (c) => c.extractParams('c1'), method: 'POST', path: `${P}/conversations/c1/extract-params`, body: {} },
		{ call: (c) => c.generateLrc('t1'), method: 'POST', path: `${P}/tracks/t1/generate-lrc`, body: { force: false } },
		{ call: (c) => c.generateArtwork('t1', 'ignored'), method: 'POST', path: `${P}/tracks/t1/generate-artwork`, body: {} },
		{ call: (c) => c.rateTrack('t1', 4), method: 'PUT', path: `${P}/tracks/t1`, body: { rating: 4 } },
		{
			call: (c) => c.batchUpdateTracks(['a', 'b'], { genre: 'jazz' }),
			method: 'POST',
			path: `${P}/tracks/batch-update`,
			body: { track_ids: ['a', 'b'], updates: { genre: 'jazz' } }
		},
		{ call: (c) => c.updateServer('s/1', { enabled: false }), method: 'PATCH', path: `${P}/servers/s%2F1`, body: { enabled: false } },
		{ call: (c) => c.addCloudPreset(), method: 'POST', path: `${P}/servers/add-preset/ace-music-cloud` },
		{ call: (c) => c.importTrack(new Blob(['RIFF'])), method: 'POST', path: `${P}/tracks/import`, multipart: true },
		{ call: (c) => c.analyzeAudio(new Blob(['RIFF'])), method: 'POST', path: `${P}/analyze-audio`, multipart: true }
	];

	for (const branch of branches) {
		it(`sends every request by the same rules (${branch.name} branch)`, async () => {
			const { client } = await loadSettledClient(branch.bridge);
			const sent = stubFetch();
			for (const c of cases) {
				sent.length = 0;
				await c.call(client);
				expect(sent, c.path).toHaveLength(1);
				const [s] = sent as [Sent];
				expect(s.url, c.path).toBe(branch.base + c.path);
				expect(s.init.method ?? 'GET', c.path).toBe(c.method);
				expect(s.init.credentials, c.path).toBe(branch.credentials);
				if (c.multipart) {
					expect(contentType(s), c.path).toBeNull();
					expect(s.init.body, c.path).toBeInstanceOf(FormData);
					expect((s.init.body as FormData).get('file'), c.path).toBeInstanceOf(Blob);
				} else {
					expect(contentType(s), c.path).toBe('application/json');
					expect(s.init.body === undefined ? undefined : JSON.parse(String(s.init.body)), c.path).toEqual(c.body);
				}
				const headers = [...new Headers(s.init.headers).keys()];
				expect(headers, `${c.path}: no other header`).toEqual(c.multipart ? [] : ['content-type']);
			}
		});
	}

	it('keeps a content type the caller gave', async () => {
		const { client } = await loadClient();
		const sent = stubFetch();
		await client.engineRequest('/api/v1/studio/x', { method: 'POST', headers: { 'content-type': 'text/plain' }, body: 'hi' });
		expect(contentType(sent[0]!)).toBe('text/plain');
	});

	it('sends generation parameters in their wire form', async () => {
		const { client } = await loadClient();
		const sent = stubFetch();
		await client.generateMusic({ ...DEFAULT_GENERATION_PARAMS, generation_mode: 'continue', source_track_id: 't9' });
		const body = JSON.parse(String(sent[0]!.init.body));
		expect(body.priority).toBe(0);
		expect(body.params.generation_mode).toBe('continuation');
		expect(body.params.source_audio_track_id).toBe('t9');
		expect(body.params).not.toHaveProperty('source_track_id');
	});

	it.each([
		{ name: '204 answers nothing', res: () => new Response(null, { status: 204 }), expected: undefined },
		{ name: 'a JSON body is parsed', res: () => json({ id: 'j', status: 'queued' }), expected: { id: 'j', status: 'queued' } },
		{ name: 'a JSON null is a value', res: () => json(null), expected: null }
	])('success: $name', async ({ res, expected }) => {
		const { client } = await loadClient();
		stubFetch(res);
		await expect(client.getJob('j')).resolves.toEqual(expected);
	});

	it('fails a 2xx answer whose body is not JSON, an empty one included', async () => {
		const { client } = await loadClient();
		for (const body of ['', 'plain text']) {
			stubFetch(() => new Response(body, { status: 200 }));
			await expect(client.getStats()).rejects.toBeInstanceOf(SyntaxError);
		}
	});

	it.each([
		{ status: 500, body: 'model exploded', message: 'model exploded' },
		{ status: 404, body: '', message: 'API 404 from http://localhost:8000/api/v1/studio/jobs/j%201' },
		{ status: 409, body: '{"detail":"already"}', message: '{"detail":"already"}' }
	])('an answer $status fails with ApiError ("$message")', async ({ status, body, message }) => {
		const { client } = await loadSettledClient({});
		stubFetch(() => new Response(body, { status }));
		const err = await client.getJob('j 1').catch((e: unknown) => e);
		expect(err).toBeInstanceOf(client.ApiError);
		expect(err).toMatchObject({
			name: 'ApiError',
			status,
			body,
			message,
			url: 'http://localhost:8000/api/v1/studio/jobs/j%201'
		});
	});

	it('an error body that cannot be read gives the empty text', async () => {
		const { client } = await loadClient();
		const broken = new Response('x', { status: 502 });
		vi.spyOn(broken, 'text').mockRejectedValue(new TypeError('body broke'));
		stubFetch(() => broken);
		await expect(client.getSettings()).rejects.toMatchObject({ body: '', message: 'API 502 from /api/v1/studio/settings' });
	});

	it('a transport failure is passed on as it is, not as ApiError', async () => {
		const { client } = await loadClient();
		stubFetch(() => Promise.reject(new TypeError('Failed to fetch')));
		const err = await client.getModels().catch((e: unknown) => e);
		expect(err).toBeInstanceOf(TypeError);
		expect(err).not.toBeInstanceOf(client.ApiError);
	});
});

describe('absoluteUrl and fetchLrc', () => {
	// The browser drops tabs and line breaks when it parses an address: "/\t/host" is "//host".
	const LEAVING = ['//evil.example/x', '/\\evil.example', 'http://evil.example/x', 'api/x', '', '/\t/evil.example/x', '/\n/127.0.0.1:9/file.wav', '/\r\n/evil.example', '\t//evil.example/x'];

	it.each([
		['the desktop window', {}, 'http://localhost:8000'],
		['a plain browser', undefined, '']
	])('in %s: joins engine paths and refuses anything that could leave the engine', async (_, bridge, base) => {
		const { client } = await loadClient(bridge);
		expect(client.absoluteUrl('/api/v1/studio/exports/x')).toBe(`${base}/api/v1/studio/exports/x`);
		expect(client.trackAudioUrl('a/b')).toBe(`${base}/api/v1/studio/tracks/a%2Fb/audio`);
		for (const bad of LEAVING) {
			expect(() => client.absoluteUrl(bad), JSON.stringify(bad)).toThrow(`Not an engine path: ${bad}`);
		}
	});

	it('fetchLrc answers the text, or null for any failure', async () => {
		const { client } = await loadClient();
		const sent = stubFetch(() => new Response('[00:01.00]la', { status: 200 }));
		await expect(client.fetchLrc('t1')).resolves.toBe('[00:01.00]la');
		expect(sent[0]!.url).toBe('/api/v1/studio/tracks/t1/lrc');
		const headers = new Headers(sent[0]!.init.headers);
		expect(headers.get('Accept')).toBe('text/plain');
		expect(headers.get('Content-Type')).toBeNull();
		expect(sent[0]!.init.credentials).toBe('include');
		stubFetch(() => new Response('missing', { status: 404 }));
		await expect(client.fetchLrc('t1')).resolves.toBeNull();
		stubFetch(() => Promise.reject(new TypeError('Failed to fetch')));
		await expect(client.fetchLrc('t1')).resolves.toBeNull();
	});
});

describe('sendChatMessage', () => {
	it('posts the message with its options and hands back the stream whatever the status', async () => {
		const { client } = await loadClient({});
		vi.spyOn(console, 'debug').mockImplementation(() => {});
		const sent = stubFetch(() => new Response('event: done\ndata: {}\n\n', { status: 503 }));
		const res = await client.sendChatMessage('c/1', 'hi', { temperature: 0.5, auto_generate: true });
		expect(sent[0]!.url).toBe('http://localhost:8000/api/v1/studio/conversations/c%2F1/messages');
		expect(JSON.parse(String(sent[0]!.init.body))).toEqual({ content: 'hi', role: 'user', temperature: 0.5, auto_generate: true });
		expect(sent[0]!.init.credentials).toBe('omit');
		expect(res.status).toBe(503);
		await expect(res.text()).resolves.toBe('event: done\ndata: {}\n\n');
	});

	it('fails with the abort', async () => {
		const { client } = await loadClient();
		vi.spyOn(console, 'debug').mockImplementation(() => {});
		const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
		stubFetch((_url, init) => {
			const reason = init.signal?.reason ?? new DOMException('aborted', 'AbortError');
			return Promise.reject(reason);
		});
		const ctrl = new AbortController();
		ctrl.abort();
		// The abort's own reason, passed to fetch with the signal and through unchanged.
		await expect(client.sendChatMessage('c', 'hi', {}, ctrl.signal)).rejects.toBe(ctrl.signal.reason);
		expect(ctrl.signal.reason).toMatchObject({ name: 'AbortError' });
		expect(logged.mock.calls[0]).toEqual(['[backend] sendChatMessage error:', ctrl.signal.reason]);
	});
});

describe('host commands and base URL', () => {
	it('invokeHost fails at once outside the desktop window', async () => {
		const { client } = await loadClient();
		await expect(client.invokeHost('get_backend_url')).rejects.toThrow();
	});

	it('invokeHost passes the arguments and fails with the host text exactly', async () => {
		const { client, invoke } = await loadClient({
			set_backend_url: (args) => {
				throw new Error(`URL must start with http:// or https:// (${String(args.url)})`);
			},
			greet: (args) => `Hello, ${String(args.name)}!`
		});
		await expect(client.invokeHost('greet', { name: 'Ana' })).resolves.toBe('Hello, Ana!');
		expect(invoke).toHaveBeenCalledWith('greet', { name: 'Ana' });
		await expect(client.invokeHost('set_backend_url', { url: 'ftp://x' })).rejects.toThrow(
			/^URL must start with http:\/\/ or https:\/\/ \(ftp:\/\/x\)$/
		);
		await expect(client.invokeHost('nope')).rejects.toThrow('Command nope not found');
	});

	it.each([
		{ mode: 'server', url: 'http://gpu.lan:8000//', desktop: true, expected: 'http://gpu.lan:8000' },
		{ mode: 'server', url: '  http://gpu.lan:8000/ ', desktop: false, expected: 'http://gpu.lan:8000' },
		{ mode: 'server', url: '', desktop: true, expected: 'http://host-said:8000' },
		{ mode: 'server', url: '', desktop: false, expected: '' },
		{ mode: 'cloud', url: 'http://ignored', desktop: true, expected: '' },
		{ mode: 'local', url: null, desktop: true, expected: 'http://host-said:8000' },
		{ mode: null, url: null, desktop: false, expected: '' }
	])('resolveBaseUrl: mode $mode, url "$url", desktop $desktop', async ({ mode, url, desktop, expected }) => {
		if (mode !== null) localStorage.setItem('plovex_connection_mode', mode);
		if (url !== null) localStorage.setItem('plovex_server_url', url);
		const { client } = await loadClient(desktop ? { get_backend_url: () => 'http://host-said:8000' } : undefined);
		await expect(client.resolveBaseUrl()).resolves.toBe(expected);
	});

	it('resolveBaseUrl falls back to the local engine when the host cannot answer', async () => {
		const { client } = await loadClient({});
		await expect(client.resolveBaseUrl()).resolves.toBe('http://localhost:8000');
	});
});

describe('connection monitor', () => {
	it.each([
		['the URL the host holds', { get_backend_url: () => 'http://engine.lan:9000' }, 'http://engine.lan:9000'],
		['the default when the host cannot answer', {}, 'http://localhost:8000']
	])('desktop: a request made before the monitor starts waits, then goes to %s', async (_, bridge, base) => {
		localStorage.setItem('plovex_setup_complete', 'true');
		const { client } = await loadClient({
			...bridge,
			get_backend_status: () => ({ status: 'connected' }),
			set_backend_url: () => null
		});
		const sent = stubFetch(() => new Response('{"conversations":[]}'));
		const early = client.getStats();
		await Promise.resolve();
		await Promise.resolve();
		expect(sent).toEqual([]);
		await client.startConnectionMonitor();
		client.stopConnectionMonitor();
		await early;
		expect(sent.map((s) => s.url)).toEqual([`${base}/api/v1/studio/stats`]);
	});

	it.each([
		['the default address', null, 'http://localhost:8000'],
		['the server chosen so far', 'http://gpu.lan:8000/', 'http://gpu.lan:8000']
	])('desktop: while set-up is not complete, a request goes at once to %s', async (_, server, base) => {
		if (server !== null) {
			localStorage.setItem('plovex_connection_mode', 'server');
			localStorage.setItem('plovex_server_url', server);
		}
		const { client, invoke } = await loadClient({ get_backend_url: () => 'http://host-said:8000' });
		const sent = stubFetch(() => new Response('{}'));
		await client.getStats();
		expect(sent.map((s) => s.url)).toEqual([`${base}/api/v1/studio/stats`]);
		// No monitor runs: the host was not asked.
		expect(invoke).not.toHaveBeenCalled();
	});

	it('desktop: the wait ends at the monitor\'s first answer at the latest', async () => {
		localStorage.setItem('plovex_setup_complete', 'true');
		const { client } = await loadClient({ get_backend_status: () => ({ status: 'disconnected', error: 'down' }) });
		const sent = stubFetch();
		const early = client.getStats();
		await client.checkConnection();
		await early;
		expect(sent.map((s) => s.url)).toEqual(['http://localhost:8000/api/v1/studio/stats']);
	});

	it('browser branch: 30 s after connected, 5 s otherwise, counted from the end of a check', async () => {
		vi.useFakeTimers();
		const { client } = loadMonitor();
		const answers = [200, 503, 503, 200];
		const sent = stubFetch(() => new Response('{}', { status: answers.shift() ?? 200 }));
		await client.startConnectionMonitor();
		expect(sent[0]!.url).toBe('/api/v1/studio/health');
		expect(sent[0]!.init.credentials).toBe('include');
		expect(new Headers(sent[0]!.init.headers).get('Content-Type')).toBeNull();
		expect(client.connectionStore).toMatchObject({ status: 'connected', error: null });
		expect(client.getLastChecked()).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

		await vi.advanceTimersByTimeAsync(29999);
		expect(sent).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(sent).toHaveLength(2);
		expect(client.getConnectionStatus()).toBe('error');
		expect(client.getConnectionError()).toBe('Backend returned HTTP 503');

		await vi.advanceTimersByTimeAsync(4999);
		expect(sent).toHaveLength(2);
		await vi.advanceTimersByTimeAsync(1);
		expect(sent).toHaveLength(3);
		await vi.advanceTimersByTimeAsync(5000);
		expect(sent).toHaveLength(4);
		expect(client.getConnectionStatus()).toBe('connected');
		client.stopConnectionMonitor();
		await vi.advanceTimersByTimeAsync(120000);
		expect(sent).toHaveLength(4);
	});

	it('a slow check is never overlapped, and the next delay starts when it ends', async () => {
		vi.useFakeTimers();
		const { client } = loadMonitor();
		let release: (r: Response) => void = () => {};
		let calls = 0;
		stubFetch((_url, init) => {
			calls++;
			if (calls === 2) {
				// The second check hangs until released (the 5 s abort does not apply here).
				return new Promise<Response>((resolve) => {
					release = resolve;
					init.signal?.addEventListener('abort', () => {});
				});
			}
			return new Response('{}', { status: 503 });
		});
		await client.startConnectionMonitor();
		expect(client.getConnectionStatus()).toBe('error');
		await vi.advanceTimersByTimeAsync(5000);
		expect(calls).toBe(2);
		// While the second check runs the status stays "error" (never "connecting").
		expect(client.getConnectionStatus()).toBe('error');
		await vi.advanceTimersByTimeAsync(20000);
		expect(calls).toBe(2);
		release(new Response('{}', { status: 200 }));
		await vi.advanceTimersByTimeAsync(0);
		expect(client.getConnectionStatus()).toBe('connected');
		await vi.advanceTimersByTimeAsync(29999);
		expect(calls).toBe(2);
		await vi.advanceTimersByTimeAsync(1);
		expect(calls).toBe(3);
		client.stopConnectionMonitor();
	});

	it('the browser health check gives up after 5 s with the failure text', async () => {
		vi.useFakeTimers();
		const { client } = loadMonitor();
		stubFetch(
			(_url, init) =>
				new Promise<Response>((_resolve, reject) => {
					init.signal?.addEventListener('abort', () => reject(init.signal?.reason));
				})
		);
		const started = client.startConnectionMonitor();
		await vi.advanceTimersByTimeAsync(0);
		expect(client.getConnectionStatus()).toBe('connecting');
		await vi.advanceTimersByTimeAsync(5000);
		await started;
		expect(client.getConnectionStatus()).toBe('disconnected');
		expect(client.getConnectionError()).toBe('signal timed out');
		client.stopConnectionMonitor();
	});

	it('stop during a check schedules nothing after it', async () => {
		vi.useFakeTimers();
		const { client } = loadMonitor();
		let calls = 0;
		let release: () => void = () => {};
		stubFetch(() => {
			calls++;
			return calls === 1
				? new Promise<Response>((resolve) => (release = () => resolve(new Response('{}'))))
				: new Response('{}');
		});
		const started = client.startConnectionMonitor();
		await vi.advanceTimersByTimeAsync(0);
		client.stopConnectionMonitor();
		release();
		await started;
		expect(client.getConnectionStatus()).toBe('connected');
		await vi.advanceTimersByTimeAsync(120000);
		expect(calls).toBe(1);
	});

	it('a reconnect runs at once and does not move the chain', async () => {
		vi.useFakeTimers();
		const { client } = loadMonitor();
		const sent = stubFetch(() => new Response('{}'));
		await client.startConnectionMonitor();
		await vi.advanceTimersByTimeAsync(10000);
		await client.checkConnection();
		expect(sent).toHaveLength(2);
		await vi.advanceTimersByTimeAsync(20000);
		expect(sent).toHaveLength(3);
		client.stopConnectionMonitor();
	});

	it.each([
		{
			reply: { status: 'connected', url: 'http://127.0.0.1:9000', server: {} },
			expected: { status: 'connected', error: null, url: 'http://127.0.0.1:9000' }
		},
		{
			reply: { status: 'connected', url: '', server: null },
			expected: { status: 'connected', error: null, url: 'http://localhost:8000' }
		},
		{
			reply: { status: 'error', url: 'http://127.0.0.1:9000', code: 503 },
			expected: { status: 'error', error: 'Backend returned HTTP 503', url: 'http://localhost:8000' }
		},
		{
			reply: { status: 'disconnected', url: 'x', error: 'error sending request' },
			expected: { status: 'disconnected', error: 'error sending request', url: 'http://localhost:8000' }
		},
		{ reply: { status: 'weird' }, expected: { status: 'disconnected', error: 'Backend unreachable' } }
	])('desktop branch maps the host status $reply.status', async ({ reply, expected }) => {
		const { client } = loadMonitor({
			get_backend_url: () => 'http://localhost:8000',
			get_backend_status: () => reply
		});
		await client.startConnectionMonitor();
		client.stopConnectionMonitor();
		expect(client.connectionStore).toMatchObject(expected);
	});

	it('desktop branch: a refused status command leaves "disconnected" with its text', async () => {
		const { client } = loadMonitor({
			get_backend_url: () => 'http://localhost:8000',
			get_backend_status: () => {
				throw new Error('poisoned lock: another task failed inside');
			}
		});
		await client.startConnectionMonitor();
		client.stopConnectionMonitor();
		expect(client.connectionStore).toMatchObject({
			status: 'disconnected',
			error: 'poisoned lock: another task failed inside'
		});
	});

	it('desktop branch with a remote engine: the host is pointed at it before the first check', async () => {
		localStorage.setItem('plovex_connection_mode', 'server');
		localStorage.setItem('plovex_server_url', ' http://gpu.lan:8000/ ');
		let hostUrl = 'http://localhost:8000';
		const { client, invoke } = await loadClient({
			set_backend_url: (args) => {
				hostUrl = String(args.url);
				return null;
			},
			get_backend_status: () => ({ status: 'connected', url: hostUrl, server: {} })
		});
		const sent = stubFetch();
		await client.startConnectionMonitor();
		client.stopConnectionMonitor();
		expect(invoke.mock.calls.map((c) => c[0])).toEqual(['set_backend_url', 'get_backend_status']);
		expect(invoke.mock.calls[0]?.[1]).toEqual({ url: 'http://gpu.lan:8000' });
		expect(client.getConnectionUrl()).toBe('http://gpu.lan:8000');
		await client.getStats();
		expect(sent[0]!.url).toBe('http://gpu.lan:8000/api/v1/studio/stats');
	});

	it.each([
		{ mode: 'server', url: ' http://gpu.lan:8000/ ', expected: 'http://gpu.lan:8000' },
		{ mode: 'server', url: '', expected: 'http://localhost:8000' },
		{ mode: 'local', url: 'http://ignored:1', expected: 'http://localhost:8000' }
	])('desktop branch: requests after the first check go to the chosen engine ($mode, "$url")', async ({ mode, url, expected }) => {
		localStorage.setItem('plovex_connection_mode', mode);
		localStorage.setItem('plovex_server_url', url);
		const { client } = await loadSettledClient({});
		const sent = stubFetch();
		await client.getStats();
		expect(sent[0]!.url).toBe(`${expected}/api/v1/studio/stats`);
	});

	it('cloud mode keeps the store URL empty while desktop requests use the local engine', async () => {
		localStorage.setItem('plovex_connection_mode', 'cloud');
		const { client } = await loadClient({ get_backend_status: () => ({ status: 'disconnected', url: '', error: 'x' }) });
		await client.startConnectionMonitor();
		client.stopConnectionMonitor();
		expect(client.getConnectionUrl()).toBe('');
		expect(client.engineBaseUrl()).toBe('http://localhost:8000');
	});

	it('browser branch: requests stay relative whatever URL the store holds', async () => {
		localStorage.setItem('plovex_connection_mode', 'server');
		localStorage.setItem('plovex_server_url', 'http://gpu.lan:8000');
		const { client } = await loadClient();
		const sent = stubFetch(() => new Response('{}'));
		await client.startConnectionMonitor();
		client.stopConnectionMonitor();
		expect(client.getConnectionUrl()).toBe('http://gpu.lan:8000');
		await client.getStats();
		expect(sent.map((s) => s.url)).toEqual(['/api/v1/studio/health', '/api/v1/studio/stats']);
	});
});
