// The one module through which the interface reaches the engine service and the desktop
// host: connection state and its monitor, the request layer and one function per endpoint.

import { readStorage, STORAGE_KEYS } from '$lib/storage';
import { readonlyView } from '$lib/stores/readonlyView';
import { toWireParams, type GenerationParams } from '$lib/studio/generationParams';
import type {
	AudioAnalysis,
	BackendStatus,
	CaptionEnhancement,
	ChatOverrides,
	Conversation,
	ConversationDetail,
	EngineSettings,
	EngineStats,
	ExportResult,
	ExtractedParams,
	GenerationJob,
	GenerationServer,
	GpuStatus,
	LibraryTrack,
	ModelInfo,
	ServerHealthResult,
	SharingConfig,
	StudioSession,
	TrackCredit,
	UpdateInfo
} from './types';

export type * from './types';

/** True inside the desktop window: the shell has injected its script bridge. */
export const isDesktop: boolean = typeof window !== 'undefined' && window.__PLOVEX__ != null;

export const DEFAULT_ENGINE_URL = 'http://localhost:8000';
export const API_PREFIX = '/api/v1/studio';
export const CONNECTED_INTERVAL_MS = 30000;
export const RETRY_INTERVAL_MS = 5000;
export const HEALTH_TIMEOUT_MS = 5000;

// ---------------------------------------------------------------------------------------
// Errors

/** An engine answer outside 200-299. */
export class ApiError extends Error {
	readonly status: number;
	readonly body: string;
	readonly url: string;

	constructor(status: number, body: string, url: string) {
		super(body !== '' ? body : `API ${status} from ${url}`);
		this.name = 'ApiError';
		this.status = status;
		this.body = body;
		this.url = url;
	}
}

// ---------------------------------------------------------------------------------------
// Connection state

export type ConnectionStatus = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface ConnectionState {
	status: ConnectionStatus;
	url: string;
	error: string | null;
	lastChecked: string | null;
}

const connection: ConnectionState = $state({
	status: 'disconnected',
	url: isDesktop ? DEFAULT_ENGINE_URL : '',
	error: null,
	lastChecked: null
});

/** The engine connection as the monitor last saw it (read-only; views follow its changes). */
export const connectionStore: Readonly<ConnectionState> = readonlyView(connection);

export const getConnectionStatus = (): ConnectionStatus => connection.status;
export const getConnectionUrl = (): string => connection.url;
export const getConnectionError = (): string | null => connection.error;
export const getLastChecked = (): string | null => connection.lastChecked;

function errorText(err: unknown): string {
	if (typeof err === 'object' && err !== null && typeof (err as { message?: unknown }).message === 'string') {
		return (err as { message: string }).message;
	}
	return typeof err === 'string' ? err : String(err);
}

function settle(status: ConnectionStatus, error: string | null, url?: string) {
	connection.status = status;
	connection.error = error;
	if (url) connection.url = url;
	connection.lastChecked = new Date().toISOString();
}

// ---------------------------------------------------------------------------------------
// Host commands

type BridgeModule = typeof import('./hostBridge');
let bridgeModule: Promise<BridgeModule> | null = null;

/** Calls a command of the desktop host; fails with the host's error text. */
export async function invokeHost<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
	if (!isDesktop) throw new Error(`Host command ${command} is only available in the desktop window`);
	bridgeModule ??= import('./hostBridge');
	const bridge = await bridgeModule;
	return (await bridge.invoke(command, args ?? {})) as T;
}

// ---------------------------------------------------------------------------------------
// Base URL and monitor

/** The remote engine chosen at set-up (mode "server"), trimmed, without trailing "/". */
function chosenServerUrl(): string | null {
	if (readStorage(STORAGE_KEYS.connectionMode) !== 'server') return null;
	const url = (readStorage(STORAGE_KEYS.serverUrl) ?? '').trim().replace(/\/+$/, '');
	return url === '' ? null : url;
}

/** The engine base URL the monitor starts from. Never fails. */
export async function resolveBaseUrl(): Promise<string> {
	const server = chosenServerUrl();
	if (server !== null) return server;
	if (readStorage(STORAGE_KEYS.connectionMode) === 'cloud') return '';
	if (isDesktop) {
		try {
			const url = await invokeHost<unknown>('get_backend_url');
			return typeof url === 'string' ? url : DEFAULT_ENGINE_URL;
		} catch {
			return DEFAULT_ENGINE_URL;
		}
	}
	return '';
}

async function checkHealthDesktop() {
	const reply = await invokeHost<Partial<BackendStatus> & Record<string, unknown>>('get_backend_status');
	if (reply?.status === 'connected') {
		settle('connected', null, typeof reply.url === 'string' ? reply.url : undefined);
	} else if (reply?.status === 'error') {
		settle('error', `Backend returned HTTP ${reply.code}`);
	} else {
		const error = typeof reply?.error === 'string' && reply.error !== '' ? reply.error : 'Backend unreachable';
		settle('disconnected', error);
	}
}

async function checkHealthBrowser() {
	const controller = new AbortController();
	const timer = setTimeout(
		() => controller.abort(new DOMException('signal timed out', 'TimeoutError')),
		HEALTH_TIMEOUT_MS
	);
	try {
		const res = await fetch(`${API_PREFIX}/health`, { credentials: 'include', signal: controller.signal });
		if (res.ok) settle('connected', null);
		else settle('error', `Backend returned HTTP ${res.status}`);
	} finally {
		clearTimeout(timer);
	}
}

/** One health check; every outcome lands in `connectionStore`. */
async function checkHealth(): Promise<void> {
	if (connection.status === 'disconnected') connection.status = 'connecting';
	try {
		await (isDesktop ? checkHealthDesktop() : checkHealthBrowser());
	} catch (err) {
		settle('disconnected', errorText(err));
	}
}

let timer: ReturnType<typeof setTimeout> | null = null;
// Each start begins a new chain; a stop (or a later start) ends the older one.
let chain = 0;
let chainRunning = false;

function scheduleNext(myChain: number) {
	if (timer !== null) clearTimeout(timer);
	timer = null;
	if (!chainRunning || myChain !== chain) return;
	const delay = connection.status === 'connected' ? CONNECTED_INTERVAL_MS : RETRY_INTERVAL_MS;
	timer = setTimeout(async () => {
		timer = null;
		await checkHealth();
		scheduleNext(myChain);
	}, delay);
}

/**
 * Resolves the engine URL, checks the engine once, then keeps checking: 30 s after a
 * connected answer, 5 s after any other.
 */
export async function startConnectionMonitor(): Promise<void> {
	const myChain = ++chain;
	chainRunning = true;
	const url = await resolveBaseUrl();
	connection.url = url;
	const server = chosenServerUrl();
	if (isDesktop && server !== null) {
		// The host probes the engine itself: point it at the engine the user chose.
		try {
			await invokeHost('set_backend_url', { url: server });
		} catch (err) {
			console.warn('[backend] set_backend_url failed:', errorText(err));
		}
	}
	if (!chainRunning || myChain !== chain) return;
	await checkHealth();
	scheduleNext(myChain);
}

/** Ends the chain of checks: the pending one is cancelled and none is scheduled again. */
export function stopConnectionMonitor(): void {
	chainRunning = false;
	if (timer !== null) clearTimeout(timer);
	timer = null;
}

/** One immediate check beside the chain (the chain's timing is not moved). */
export async function checkConnection(): Promise<void> {
	await checkHealth();
}

// ---------------------------------------------------------------------------------------
// Request layer

/** Where engine requests go: the monitor's URL in the desktop window, the page's origin else. */
export function engineBaseUrl(): string {
	if (!isDesktop) return '';
	return connection.url !== '' ? connection.url : DEFAULT_ENGINE_URL;
}

const credentials = (): RequestCredentials => (isDesktop ? 'omit' : 'include');

/**
 * The absolute address of an engine path. Only paths that begin with exactly one "/" are
 * accepted, so an address taken from an answer can never point at another host.
 */
export function absoluteUrl(path: string): string {
	if (typeof path !== 'string' || !path.startsWith('/') || path.startsWith('//') || path.startsWith('/\\')) {
		throw new Error(`Not an engine path: ${String(path)}`);
	}
	return engineBaseUrl() + path;
}

/** One engine request: JSON in, JSON out; an answer outside 2xx fails with `ApiError`. */
export async function engineRequest<T = unknown>(path: string, init: RequestInit = {}, multipart = false): Promise<T> {
	const url = engineBaseUrl() + path;
	const headers = new Headers(init.headers);
	if (!multipart && !headers.has('Content-Type')) headers.set('Content-Type', 'application/json');
	const res = await fetch(url, { ...init, headers, credentials: credentials() });
	if (!res.ok) {
		let body = '';
		try {
			body = await res.text();
		} catch {
			body = '';
		}
		throw new ApiError(res.status, body, url);
	}
	if (res.status === 204) return undefined as T;
	return JSON.parse(await res.text()) as T;
}

/** An id placed in a request path, encoded so it stays one path segment. */
const seg = (id: string | number): string => encodeURIComponent(String(id));

type QueryValue = string | number | boolean | null | undefined;

function withQuery(path: string, entries: [string, QueryValue][]): string {
	const query = new URLSearchParams();
	for (const [key, value] of entries) {
		if (value !== null && value !== undefined) query.append(key, String(value));
	}
	const text = query.toString();
	return text === '' ? path : `${path}?${text}`;
}

const get = <T>(path: string) => engineRequest<T>(API_PREFIX + path);
const send = <T>(method: string, path: string, body?: unknown) =>
	engineRequest<T>(API_PREFIX + path, body === undefined ? { method } : { method, body: JSON.stringify(body) });

function fileForm(file: Blob): FormData {
	const form = new FormData();
	form.append('file', file);
	return form;
}

// ---------------------------------------------------------------------------------------
// Conversations and chat

export interface ConversationFilter {
	limit: number;
	offset?: number | null;
	pinned?: boolean | null;
	session_id?: string | null;
	search?: string | null;
}

const nonEmpty = (value: string | null | undefined) => (value ? value : undefined);

export function listConversations(filter: ConversationFilter): Promise<Conversation[]> {
	return get(
		withQuery('/conversations', [
			['limit', filter.limit],
			['offset', filter.offset],
			['pinned', filter.pinned],
			['session_id', nonEmpty(filter.session_id)],
			['search', nonEmpty(filter.search)]
		])
	);
}

export const getConversation = (id: string) => get<ConversationDetail>(`/conversations/${seg(id)}`);

export function createConversation(arg?: string | Record<string, unknown>): Promise<Conversation> {
	const body = typeof arg === 'string' ? { title: arg } : (arg ?? { title: 'New Conversation' });
	return send('POST', '/conversations', body);
}

export const updateConversation = (
	id: string,
	changes: { title?: string; pinned?: boolean; overrides?: ChatOverrides }
) => send<Conversation>('PUT', `/conversations/${seg(id)}`, changes);

export const deleteConversation = (id: string) => send<unknown>('DELETE', `/conversations/${seg(id)}`);

/** Sends one chat message; answers the streamed reply itself, whatever its status. */
export async function sendChatMessage(
	id: string,
	content: string,
	options: Record<string, unknown> = {},
	signal?: AbortSignal
): Promise<Response> {
	const url = absoluteUrl(`${API_PREFIX}/conversations/${seg(id)}/messages`);
	console.debug('[backend] sendChatMessage url:', url);
	let res: Response;
	try {
		res = await fetch(url, {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' },
			body: JSON.stringify({ content, role: 'user', ...options }),
			credentials: credentials(),
			signal
		});
	} catch (err) {
		console.error('[backend] sendChatMessage error:', err);
		throw err;
	}
	console.debug('[backend] sendChatMessage response:', res.status);
	if (res.body) {
		try {
			res.body.getReader().releaseLock();
			return res;
		} catch {
			console.warn('[backend] response.body.getReader() failed, wrapping response');
		}
	}
	const text = await res.text();
	return new Response(text, { status: res.status, statusText: res.statusText, headers: res.headers });
}

export const updateMessage = (id: string, index: number, content: string) =>
	send<unknown>('PUT', `/conversations/${seg(id)}/messages/${seg(index)}`, { content, role: 'user' });

export const deleteMessage = (id: string, index: number) =>
	send<unknown>('DELETE', `/conversations/${seg(id)}/messages/${seg(index)}`);

export const extractParams = (id: string, body?: Record<string, unknown>) =>
	send<ExtractedParams>('POST', `/conversations/${seg(id)}/extract-params`, body ?? {});

export const enhanceCaption = (body: { caption?: string; genre?: string; mood?: string }) =>
	send<CaptionEnhancement>('POST', '/enhance-caption', body);

// ---------------------------------------------------------------------------------------
// Generation

export const generateMusic = (params: GenerationParams) =>
	send<GenerationJob>('POST', '/generate', { params: toWireParams(params), priority: 0 });

export const getJob = (id: string) => get<GenerationJob>(`/jobs/${seg(id)}`);

export const cancelJob = (id: string) => send<GenerationJob>('POST', `/jobs/${seg(id)}/cancel`);

export const createVariation = (
	id: string,
	body: { target_genre?: string; bpm?: number; key?: string; duration?: number }
) => send<unknown>('POST', `/tracks/${seg(id)}/variation`, body);

// ---------------------------------------------------------------------------------------
// Tracks

export type TrackFilter = Record<string, QueryValue>;

export function listTracks(filter?: TrackFilter): Promise<{ tracks?: LibraryTrack[]; total?: number }> {
	return get(filter ? withQuery('/tracks', Object.entries(filter)) : '/tracks');
}

export const updateTrack = (id: string, changes: Partial<LibraryTrack>) =>
	send<LibraryTrack>('PUT', `/tracks/${seg(id)}`, changes);

export const rateTrack = (id: string, rating: number) => updateTrack(id, { rating });

export const deleteTrack = (id: string) => send<unknown>('DELETE', `/tracks/${seg(id)}`);

export const batchDeleteTracks = (ids: string[]) =>
	send<{ count?: number }>('POST', '/tracks/batch-delete', { track_ids: ids });

export const batchUpdateTracks = (ids: string[], updates: Partial<LibraryTrack>) =>
	send<{ updated_count?: number }>('POST', '/tracks/batch-update', { track_ids: ids, updates });

export const listGenres = (_ignored?: unknown) => get<{ genre?: string; track_count?: number }[]>('/genres');

export const listArtists = (_ignored?: unknown) => get<{ artist?: string; track_count?: number }[]>('/artists');

export const importTrack = (file: Blob) =>
	engineRequest<unknown>(`${API_PREFIX}/tracks/import`, { method: 'POST', body: fileForm(file) }, true);

export const analyzeAudio = (file: Blob) =>
	engineRequest<AudioAnalysis>(`${API_PREFIX}/analyze-audio`, { method: 'POST', body: fileForm(file) }, true);

export const exportTrack = (id: string, options: { format?: string; bitrate?: number; sample_rate?: number }) =>
	send<ExportResult>('POST', `/tracks/${seg(id)}/export`, options);

/** Where a track's audio plays from (no request is made). */
export const trackAudioUrl = (id: string) => absoluteUrl(`${API_PREFIX}/tracks/${seg(id)}/audio`);

export const generateLrc = (id: string, force = false) =>
	send<{ lrc_url?: string }>('POST', `/tracks/${seg(id)}/generate-lrc`, { force });

/** The timed lyrics of a track, or null when there are none or anything fails. */
export async function fetchLrc(id: string): Promise<string | null> {
	try {
		const res = await fetch(absoluteUrl(`${API_PREFIX}/tracks/${seg(id)}/lrc`), {
			headers: { Accept: 'text/plain' },
			credentials: credentials()
		});
		return res.ok ? await res.text() : null;
	} catch {
		return null;
	}
}

export const generateArtwork = (id: string, _ignored?: unknown) =>
	send<{ artwork_url?: string }>('POST', `/tracks/${seg(id)}/generate-artwork`, {});

export const getArtworkServiceStatus = () => get<{ available?: boolean }>('/art-studio/status');

export const updateCredits = (id: string, credits: TrackCredit[]) =>
	send<unknown>('PUT', `/tracks/${seg(id)}/credits`, { credits });

// ---------------------------------------------------------------------------------------
// Settings, models, status

export const getSettings = () => get<EngineSettings>('/settings');
export const updateSettings = (changes: EngineSettings) => send<EngineSettings>('PUT', '/settings', changes);
export const getModels = () =>
	get<{ models?: ModelInfo[]; default_model?: string; ace_step?: { available?: boolean } }>('/models');
export const getGpuStatus = () => get<GpuStatus>('/gpu-status');
export const getStats = () => get<EngineStats>('/stats');
export const checkUpdates = () => get<UpdateInfo>('/check-updates');

// ---------------------------------------------------------------------------------------
// Sessions

export interface SessionFilter {
	search?: string | null;
	limit: number;
	offset?: number | null;
}

export const listSessions = (filter: SessionFilter) =>
	get<{ sessions?: StudioSession[] }>(
		withQuery('/sessions', [
			['search', nonEmpty(filter.search)],
			['limit', filter.limit],
			['offset', filter.offset]
		])
	);

export const createSession = (body: { name?: string; description?: string; parameters?: unknown }) =>
	send<StudioSession>('POST', '/sessions', body);

export const deleteSession = (id: string) => send<unknown>('DELETE', `/sessions/${seg(id)}`);

// ---------------------------------------------------------------------------------------
// Generation servers and sharing

export interface ServerFields {
	name?: string;
	url?: string;
	api_key?: string;
	max_concurrent?: number;
	priority?: number;
}

export const listServers = () => get<{ servers?: GenerationServer[] }>('/servers');
export const addServer = (body: ServerFields) => send<unknown>('POST', '/servers', body);
export const updateServer = (id: string, changes: ServerFields | { enabled: boolean }) =>
	send<unknown>('PATCH', `/servers/${seg(id)}`, changes);
export const deleteServer = (id: string) => send<unknown>('DELETE', `/servers/${seg(id)}`);
export const testServer = (id: string) => send<ServerHealthResult>('POST', `/servers/${seg(id)}/test`);
export const listServerModels = (id: string) => get<{ models?: { id?: string }[] }>(`/servers/${seg(id)}/models`);
export const setDefaultServer = (id: string) => send<unknown>('POST', `/servers/${seg(id)}/set-default`);
export const addCloudPreset = () => send<unknown>('POST', '/servers/add-preset/ace-music-cloud');
export const checkAllServers = () =>
	send<{ results?: { server_id?: string; health_status?: string; last_error?: string }[] }>(
		'POST',
		'/servers/check-all'
	);
export const getServerConfig = () => get<SharingConfig>('/server-config');
export const updateServerConfig = (changes: { auth_mode: string }) =>
	send<SharingConfig>('PUT', '/server-config', changes);
export const generateServerApiKey = () => send<{ api_key?: string }>('POST', '/server-config/generate-api-key');
