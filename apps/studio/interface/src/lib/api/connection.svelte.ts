// The engine connection: its state, and the monitor that keeps checking the engine's health.

import { errorMessage } from '$lib/errors';
import { newestAnswer, type NewestRequest } from '$lib/newest';
import { isSetupComplete, readStorage, STORAGE_KEYS } from '$lib/storage';
import { defineStore } from '$lib/stores/store';
import { API_PREFIX, DEFAULT_ENGINE_URL } from './config';
import { hostCommands, isDesktop, type HostCommands } from './host';

export const CONNECTED_INTERVAL_MS = 30000;
export const RETRY_INTERVAL_MS = 5000;
export const HEALTH_TIMEOUT_MS = 5000;

export type ConnectionStatus = 'disconnected' | 'connecting' | 'connected' | 'error';

export interface ConnectionState {
	status: ConnectionStatus;
	url: string;
	error: string | null;
	lastChecked: string | null;
}

export interface ConnectionDeps {
	/** Inside the desktop window: health comes from the host, which knows the engine URL. */
	desktop: boolean;
	host: HostCommands;
}

/** The remote engine chosen at set-up (mode "server"), trimmed, without trailing "/". */
function chosenServerUrl(): string | null {
	if (readStorage(STORAGE_KEYS.connectionMode) !== 'server') return null;
	const url = (readStorage(STORAGE_KEYS.serverUrl) ?? '').trim().replace(/\/+$/, '');
	return url === '' ? null : url;
}

export function createConnectionStore({ desktop, host }: ConnectionDeps) {
	const state: ConnectionState = $state({
		status: 'disconnected',
		// In the desktop window requests go to this URL from the start, before the monitor has
		// resolved it: a page opened directly must not reach the local engine when the user
		// chose another one.
		url: desktop ? (chosenServerUrl() ?? DEFAULT_ENGINE_URL) : '',
		error: null,
		lastChecked: null
	});

	function settle(status: ConnectionStatus, error: string | null, url?: string) {
		urlSettled();
		state.status = status;
		state.error = error;
		if (url) state.url = url;
		state.lastChecked = new Date().toISOString();
	}

	/** The engine base URL the monitor starts from. Never fails. */
	async function resolveBaseUrl(): Promise<string> {
		const server = chosenServerUrl();
		if (server !== null) return server;
		if (readStorage(STORAGE_KEYS.connectionMode) === 'cloud') return '';
		if (desktop) {
			try {
				const url = await host.getBackendUrl();
				return typeof url === 'string' ? url : DEFAULT_ENGINE_URL;
			} catch {
				return DEFAULT_ENGINE_URL;
			}
		}
		return '';
	}

	async function checkHealthDesktop() {
		const reply = await host.getBackendStatus();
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

	/** One health check; every outcome lands in the state. */
	async function checkHealth(): Promise<void> {
		if (state.status === 'disconnected') state.status = 'connecting';
		try {
			await (desktop ? checkHealthDesktop() : checkHealthBrowser());
		} catch (err) {
			settle('disconnected', errorMessage(err, String(err)));
		}
	}

	// Settles once the monitor has set the engine URL for the first time, or has answered for
	// the first time, whichever comes first (at once in a browser, where requests go to the
	// page's own origin whatever the URL). Every engine request waits for it, so the first
	// requests go to the engine the user chose. The monitor starts only once set-up is
	// complete: until then nothing waits for it, and requests go to the URL held.
	let urlSettled!: () => void;
	const settledUrl = new Promise<void>((resolve) => (urlSettled = resolve));
	if (!desktop) urlSettled();
	const engineUrlSettled = (): Promise<void> => (isSetupComplete() ? settledUrl : Promise.resolve());

	let timer: ReturnType<typeof setTimeout> | null = null;
	// Each start begins a new chain; a stop (or a later start) ends the older one.
	const chains = newestAnswer();

	function scheduleNext(myChain: NewestRequest) {
		if (timer !== null) clearTimeout(timer);
		timer = null;
		if (!myChain.current) return;
		const delay = state.status === 'connected' ? CONNECTED_INTERVAL_MS : RETRY_INTERVAL_MS;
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
	async function startConnectionMonitor(): Promise<void> {
		const myChain = chains.start();
		state.url = await resolveBaseUrl();
		urlSettled();
		const server = chosenServerUrl();
		if (desktop && server !== null) {
			// The host probes the engine itself: point it at the engine the user chose.
			try {
				await host.setBackendUrl(server);
			} catch (err) {
				console.warn('[backend] set_backend_url failed:', errorMessage(err, String(err)));
			}
		}
		if (!myChain.current) return;
		await checkHealth();
		scheduleNext(myChain);
	}

	/** Ends the chain of checks: the pending one is cancelled and none is scheduled again. */
	function stopConnectionMonitor(): void {
		chains.drop();
		if (timer !== null) clearTimeout(timer);
		timer = null;
	}

	/** One immediate check beside the chain (the chain's timing is not moved). */
	async function checkConnection(): Promise<void> {
		await checkHealth();
	}

	return defineStore(state, {
		resolveBaseUrl,
		startConnectionMonitor,
		stopConnectionMonitor,
		checkConnection,
		engineUrlSettled
	});
}

/** The engine connection as the monitor last saw it; views follow its changes. */
export const connectionStore = createConnectionStore({ desktop: isDesktop, host: hostCommands });

export const { resolveBaseUrl, startConnectionMonitor, stopConnectionMonitor, checkConnection, engineUrlSettled } =
	connectionStore;

export const getConnectionStatus = (): ConnectionStatus => connectionStore.status;
export const getConnectionUrl = (): string => connectionStore.url;
export const getConnectionError = (): string | null => connectionStore.error;
export const getLastChecked = (): string | null => connectionStore.lastChecked;
