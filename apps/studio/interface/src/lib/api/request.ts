// The request layer: where engine requests go, how they are sent and how a refusal fails.

import { API_PREFIX, DEFAULT_ENGINE_URL } from './config';
import { connectionStore } from './connection.svelte';
import { isDesktop } from './host';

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

/** Where engine requests go: the monitor's URL in the desktop window, the page's origin else. */
export function engineBaseUrl(): string {
	if (!isDesktop) return '';
	return connectionStore.url !== '' ? connectionStore.url : DEFAULT_ENGINE_URL;
}

/** Credentials go with engine requests in the browser only. */
export const engineCredentials = (): RequestCredentials => (isDesktop ? 'omit' : 'include');

/**
 * The absolute address of an engine path: the engine base URL followed by the path. Only
 * paths that begin with exactly one "/" are accepted, and the path read as the web view reads
 * an address against the engine's base (dropping tabs and line breaks) must stay on the
 * engine's origin, so an address taken from an answer can never point at another host.
 */
export function absoluteUrl(path: string): string {
	const refuse = () => new Error(`Not an engine path: ${String(path)}`);
	if (typeof path !== 'string' || !path.startsWith('/') || path.startsWith('//') || path.startsWith('/\\')) {
		throw refuse();
	}
	const base = engineBaseUrl();
	let sameOrigin = false;
	try {
		const engine = new URL(base || '/', globalThis.location?.href);
		sameOrigin = new URL(path, engine).origin === engine.origin;
	} catch {
		// not an address at all
	}
	if (!sameOrigin) throw refuse();
	return base + path;
}

/**
 * One engine request: JSON in, JSON out; an answer outside 2xx fails with `ApiError`, and a
 * 204 succeeds with nothing. What the engine answered is unknown to the caller until the
 * decoder of its record (beside its endpoint in engine/*.ts) has read it. In the desktop window a request first waits for the connection
 * monitor to settle the engine URL (at most until its first answer), so that no request of a
 * page that loads as it opens goes to another engine than the one the user chose.
 */
export async function engineRequest(path: string, init: RequestInit = {}, multipart = false): Promise<unknown> {
	await connectionStore.engineUrlSettled();
	const url = engineBaseUrl() + path;
	const headers = new Headers(init.headers);
	if (!multipart && !headers.has('Content-Type')) headers.set('Content-Type', 'application/json');
	const res = await fetch(url, { ...init, headers, credentials: engineCredentials() });
	if (!res.ok) {
		let body = '';
		try {
			body = await res.text();
		} catch {
			body = '';
		}
		throw new ApiError(res.status, body, url);
	}
	if (res.status === 204) return undefined;
	return JSON.parse(await res.text()) as unknown;
}

// Helpers of the endpoint modules (engine/*.ts).

/** An id placed in a request path, encoded so it stays one path segment. */
export const seg = (id: string | number): string => encodeURIComponent(String(id));

export type QueryValue = string | number | boolean | null | undefined;

/** `path` with a query of the entries that have a value, in their order. */
export function withQuery(path: string, entries: [string, QueryValue][]): string {
	const query = new URLSearchParams();
	for (const [key, value] of entries) {
		if (value !== null && value !== undefined) query.append(key, String(value));
	}
	const text = query.toString();
	return text === '' ? path : `${path}?${text}`;
}

/** An empty text counts as no value. */
export const nonEmpty = (value: string | null | undefined) => (value ? value : undefined);

/** GET of an engine API path. */
export const get = (path: string): Promise<unknown> => engineRequest(API_PREFIX + path);

/** Another method on an engine API path, with a JSON body when one is given. */
export const send = (method: string, path: string, body?: unknown): Promise<unknown> =>
	engineRequest(API_PREFIX + path, body === undefined ? { method } : { method, body: JSON.stringify(body) });

/** A multipart upload of one file in the field "file". */
export function sendFile(path: string, file: Blob): Promise<unknown> {
	const form = new FormData();
	form.append('file', file);
	return engineRequest(API_PREFIX + path, { method: 'POST', body: form }, true);
}
