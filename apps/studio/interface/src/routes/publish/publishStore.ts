// The Publish page's own way to the host, and the list of publishing servers that it keeps
// across visits. The page talks only to the host: the registry of publishing servers lives
// there, and the page shows what the host answers.

import { writable, type Readable, type Updater } from 'svelte/store';
import { isDesktop, readFlag, readListOf, readRecord, readText } from '$lib/api/backendClient';
import { errorMessage } from '$lib/errors';
import { newestAnswer } from '$lib/newest';

/** A publishing server as the host stores it. The bridge key is never shown. */
export interface ServerConfig {
	id: string;
	name: string;
	url: string;
	bridgeKey: string;
	keycloakId: string;
	isDefault: boolean;
	healthy: boolean;
}

/** A server of the host's list: a record with all seven fields of their types, else null. */
export function readPublishServer(value: unknown): ServerConfig | null {
	const s = readRecord(value, {
		id: readText,
		name: readText,
		url: readText,
		bridgeKey: readText,
		keycloakId: readText,
		isDefault: readFlag,
		healthy: readFlag
	});
	if (s === null) return null;
	const { id, name, url, bridgeKey, keycloakId, isDefault, healthy } = s;
	if (id === undefined || name === undefined || url === undefined || bridgeKey === undefined) return null;
	if (keycloakId === undefined || isDefault === undefined || healthy === undefined) return null;
	return { id, name, url, bridgeKey, keycloakId, isDefault, healthy };
}

export interface PublishState {
	servers: ServerConfig[];
}

export const DESKTOP_ONLY_TEXT = 'Publishing requires the desktop app';

export type HostInvoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

/**
 * Calls a host command. Outside the desktop window it fails at once and sends nothing.
 * It rejects with the host's error text itself, as a plain text.
 */
export function makeInvokeHost(desktop: boolean, loadBridge: () => Promise<typeof import('$lib/api/hostBridge')>): HostInvoke {
	let bridge: ReturnType<typeof loadBridge> | null = null;
	return async <T>(command: string, args?: Record<string, unknown>): Promise<T> => {
		if (!desktop) throw new Error(DESKTOP_ONLY_TEXT);
		bridge ??= loadBridge();
		try {
			return (await (await bridge).invoke(command, args ?? {})) as T;
		} catch (err) {
			throw errorMessage(err, String(err));
		}
	};
}

export const invokeHost: HostInvoke = makeInvokeHost(isDesktop, () => import('$lib/api/hostBridge'));

/** The observable list of servers, and the three steps that change it over the host. */
export function createPublishStore(invoke: HostInvoke) {
	const { subscribe, update } = writable<PublishState>({ servers: [] });
	const publishStore: Readable<PublishState> & { update(updater: Updater<PublishState>): void } = { subscribe, update };

	// Only the latest load's answer is shown, and not when an add or a removal has been
	// answered since it was asked: its list is older than the one on screen, so the list is
	// asked for again.
	const loads = newestAnswer();
	// Whether a later load was asked since: an add or a removal does not count as one.
	const asks = newestAnswer();

	/** Reads the list from the host; a failure changes nothing and is not reported. */
	async function loadPublishServers(): Promise<void> {
		const load = loads.start();
		const ask = asks.start();
		let servers: unknown;
		try {
			servers = await invoke<unknown>('list_publish_servers');
		} catch {
			return; // The list keeps what it showed.
		}
		if (load.current) {
			const listed = readListOf(servers, readPublishServer);
			if (listed !== undefined) update((s) => ({ ...s, servers: listed }));
		} else if (ask.current) {
			// No later load was asked: an add or a removal overtook this one.
			await loadPublishServers();
		}
	}

	/**
	 * Adds a server (empty fields as empty texts); the new server goes to the end of the list.
	 * An answer that is no server record is not listed: the list is read again from the host.
	 */
	async function addPublishServer(name: string, url: string, bridgeKey: string, keycloakId: string): Promise<ServerConfig | null> {
		const server = readPublishServer(await invoke<unknown>('add_publish_server', { name, url, bridgeKey, keycloakId }));
		loads.drop();
		if (server === null) {
			await loadPublishServers();
			return null;
		}
		update((s) => ({ ...s, servers: [...s.servers, server] }));
		return server;
	}

	/** Removes every server with this id; the failure goes to the caller. */
	async function removePublishServer(id: string): Promise<void> {
		await invoke<null>('remove_publish_server', { serverId: id });
		loads.drop();
		update((s) => ({ ...s, servers: s.servers.filter((server) => server.id !== id) }));
	}

	return { publishStore, loadPublishServers, addPublishServer, removePublishServer };
}

export const { publishStore, loadPublishServers, addPublishServer, removePublishServer } = createPublishStore(invokeHost);
