import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { DESKTOP_ONLY_TEXT, createPublishStore, makeInvokeHost, type HostInvoke, type ServerConfig } from './publishStore';
import { PUBLISH_TABS, REQUIRED_TEXT, addFormError, tabForKey } from './publishTabs';

const server = (id: string, extra: Partial<ServerConfig> = {}): ServerConfig => ({
	id,
	name: `Server ${id}`,
	url: `https://${id}.example`,
	bridgeKey: '',
	keycloakId: '',
	isDefault: false,
	healthy: true,
	...extra
});

/** A host whose answers the test settles by hand, in any order. */
function manualHost() {
	const calls: { command: string; args?: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
	const invoke = ((command: string, args?: Record<string, unknown>) =>
		new Promise<unknown>((resolve, reject) => calls.push({ command, args, resolve, reject }))) as HostInvoke;
	return { invoke, calls };
}

describe('the page\'s invokeHost', () => {
	it('outside the desktop window fails at once and loads no bridge', async () => {
		const load = vi.fn();
		const invoke = makeInvokeHost(false, load);
		const err = await invoke('list_publish_servers').catch((e: unknown) => e);
		expect(err).toBeInstanceOf(Error);
		expect((err as Error).message).toBe(DESKTOP_ONLY_TEXT);
		expect(load).not.toHaveBeenCalled();
	});

	it('inside, loads the bridge once, sends {} for no arguments and answers the host\'s value', async () => {
		const bridgeInvoke = vi.fn(async (command: string) => (command === 'list_publish_servers' ? [server('a')] : null));
		const load = vi.fn(async () => ({ invoke: bridgeInvoke, findBridge: () => undefined }));
		const invoke = makeInvokeHost(true, load);
		expect(await invoke('list_publish_servers')).toEqual([server('a')]);
		expect(await invoke('remove_publish_server', { serverId: 'a' })).toBeNull();
		expect(load).toHaveBeenCalledTimes(1);
		expect(bridgeInvoke.mock.calls).toEqual([
			['list_publish_servers', {}],
			['remove_publish_server', { serverId: 'a' }]
		]);
	});

	it('rejects with the host\'s error text itself, unchanged', async () => {
		const text = 'poisoned lock: another task failed inside';
		const invoke = makeInvokeHost(true, async () => ({
			invoke: async () => {
				throw new Error(text);
			},
			findBridge: () => undefined
		}));
		await expect(invoke('add_publish_server', {})).rejects.toBe(text);
	});
});

describe('publishStore steps', () => {
	it('load: the answer replaces the list; a failure keeps it and writes nothing', async () => {
		const error = vi.spyOn(console, 'error');
		const answers: (() => unknown)[] = [
			() => [server('a'), server('b')],
			() => {
				throw 'Command list_publish_servers not found';
			}
		];
		const { publishStore, loadPublishServers } = createPublishStore((async () => answers.shift()!()) as HostInvoke);
		await loadPublishServers();
		expect(get(publishStore).servers.map((s) => s.id)).toEqual(['a', 'b']);
		await loadPublishServers();
		expect(get(publishStore).servers.map((s) => s.id)).toEqual(['a', 'b']);
		expect(error).not.toHaveBeenCalled();
	});

	it('add: sends the four texts as typed and appends the answer; a failure reaches the caller', async () => {
		const invoke = vi.fn(async (_command: string, args?: Record<string, unknown>) => {
			if (args?.name === 'bad') throw 'Failed to save publish servers: disk full';
			return server('new', { name: String(args?.name) });
		});
		const { publishStore, addPublishServer } = createPublishStore(invoke as HostInvoke);
		const added = await addPublishServer(' spaced ', 'https://x.example/', '', '');
		expect(invoke).toHaveBeenLastCalledWith('add_publish_server', {
			name: ' spaced ',
			url: 'https://x.example/',
			bridgeKey: '',
			keycloakId: ''
		});
		expect(added?.id).toBe('new');
		await expect(addPublishServer('bad', 'u', 'k', 'c')).rejects.toBe('Failed to save publish servers: disk full');
		expect(get(publishStore).servers.map((s) => s.name)).toEqual([' spaced ']);
	});

	it.each([
		['null', null],
		['a list', [server('x')]],
		['a record missing a field', { ...server('x'), healthy: undefined }],
		['a record with a number id', { ...server('x'), id: 5 }]
	])('add answered with %s: nothing unchecked is listed, the list is read again', async (_, answer) => {
		const invoke = vi.fn(async (command: string) => (command === 'add_publish_server' ? answer : [server('a'), server('x')]));
		const { publishStore, addPublishServer } = createPublishStore(invoke as HostInvoke);
		expect(await addPublishServer('n', 'u', '', '')).toBeNull();
		expect(get(publishStore).servers.map((s) => s.id)).toEqual(['a', 'x']);
	});

	it('remove: drops every server of that id, keeps the order; a failure keeps the list', async () => {
		const { invoke, calls } = manualHost();
		const store = createPublishStore(invoke);
		const load = store.loadPublishServers();
		calls[0]!.resolve([server('a', { isDefault: true }), server('b'), server('a'), server('c')]);
		await load;

		const removed = store.removePublishServer('a');
		expect(calls[1]!.command).toBe('remove_publish_server');
		expect(calls[1]!.args).toEqual({ serverId: 'a' });
		calls[1]!.resolve(null);
		await removed;
		expect(get(store.publishStore).servers.map((s) => s.id)).toEqual(['b', 'c']);

		const failed = store.removePublishServer('b');
		calls[2]!.reject('Server not found: b');
		await expect(failed).rejects.toBe('Server not found: b');
		expect(get(store.publishStore).servers.map((s) => s.id)).toEqual(['b', 'c']);
		// No default is promoted here: the host decides that, and the page shows it next visit.
		expect(get(store.publishStore).servers.some((s) => s.isDefault)).toBe(false);
	});

	it('overlapping loads: only the latest answer shows, whatever order they arrive in', async () => {
		const { invoke, calls } = manualHost();
		const store = createPublishStore(invoke);
		const first = store.loadPublishServers();
		const second = store.loadPublishServers();
		calls[1]!.resolve([server('new')]);
		await second;
		calls[0]!.resolve([server('old')]);
		await first;
		expect(get(store.publishStore).servers.map((s) => s.id)).toEqual(['new']);
	});

	it.each([
		['an add', (store: ReturnType<typeof createPublishStore>) => store.addPublishServer('n', 'u', '', ''), server('added'), ['a', 'b', 'added']],
		['a removal', (store: ReturnType<typeof createPublishStore>) => store.removePublishServer('a'), null, ['b']]
	])('a load asked before %s was answered is asked again, and that answer shows', async (_, change, answer, after) => {
		const { invoke, calls } = manualHost();
		const store = createPublishStore(invoke);
		const load = store.loadPublishServers();
		const changed = change(store);
		calls[1]!.resolve(answer);
		await changed;
		// The held answer predates the change: it is not shown, and the list is read again.
		calls[0]!.resolve([server('a'), server('b')]);
		await vi.waitFor(() => expect(calls).toHaveLength(3));
		expect(calls[2]!.command).toBe('list_publish_servers');
		const shown = get(store.publishStore).servers.map((s) => s.id);
		expect(shown).toEqual(answer ? ['added'] : []);
		calls[2]!.resolve(after.map((id) => server(id)));
		await load;
		expect(get(store.publishStore).servers.map((s) => s.id)).toEqual(after);
	});

	it('subscribers follow every change', async () => {
		const { publishStore, addPublishServer } = createPublishStore((async () => server('x')) as HostInvoke);
		const seen: number[] = [];
		const stop = publishStore.subscribe((s) => seen.push(s.servers.length));
		await addPublishServer('n', 'u', '', '');
		stop();
		await addPublishServer('n', 'u', '', '');
		expect(seen).toEqual([0, 1]);
	});
});

describe('the add form\'s check', () => {
	it.each([
		{ name: '', url: '', want: REQUIRED_TEXT },
		{ name: '', url: 'https://x', want: REQUIRED_TEXT },
		{ name: 'Mine', url: '', want: REQUIRED_TEXT },
		{ name: ' ', url: ' ', want: null },
		{ name: 'Mine', url: 'not a url', want: null }
	])('name "$name", url "$url"', ({ name, url, want }) => {
		expect(addFormError(name, url)).toBe(want);
	});
});

describe('arrow keys in the tab bar', () => {
	it.each([
		{ key: 'ArrowRight', from: 'publish', to: 'catalogue' },
		{ key: 'ArrowRight', from: 'servers', to: 'publish' },
		{ key: 'ArrowLeft', from: 'publish', to: 'servers' },
		{ key: 'ArrowLeft', from: 'artists', to: 'dashboard' },
		{ key: 'Home', from: 'artists', to: 'publish' },
		{ key: 'End', from: 'catalogue', to: 'servers' },
		{ key: 'ArrowDown', from: 'catalogue', to: null },
		{ key: 'Enter', from: 'catalogue', to: null }
	] as const)('$key from $from', ({ key, from, to }) => {
		expect(tabForKey(key, from)).toBe(to);
	});

	it('the tabs come in display order', () => {
		expect(PUBLISH_TABS.map((t) => t.label)).toEqual(['Publish', 'Catalogue', 'Dashboard', 'Artist Profiles', 'Servers']);
	});
});
