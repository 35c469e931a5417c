import { describe, expect, it, vi } from 'vitest';
import { createPublishPage } from './publishPage.svelte';
import { createPublishStore, type HostInvoke, type ServerConfig } from './publishStore';
import { PUBLISH_PRESETS, REQUIRED_TEXT } from './publishTabs';

const server = (id: string, name = `Server ${id}`): ServerConfig => ({
	id,
	name,
	url: `https://${id}.example`,
	bridgeKey: '',
	keycloakId: '',
	isDefault: false,
	healthy: true
});

/** The real store over a host whose answers the test settles by hand. */
function makePage(confirmAnswer = true) {
	const calls: { command: string; args?: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
	const invoke = ((command: string, args?: Record<string, unknown>) =>
		new Promise<unknown>((resolve, reject) => calls.push({ command, args, resolve, reject }))) as HostInvoke;
	const confirm = vi.fn(async () => confirmAnswer);
	const page = createPublishPage({ servers: createPublishStore(invoke), confirm });
	return { page, calls, confirm };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the publish page', () => {
	it('opening reads the host\'s list, and the page shows it', async () => {
		const { page, calls } = makePage();
		page.open();
		expect(calls.map((c) => c.command)).toEqual(['list_publish_servers']);
		calls[0]!.resolve([server('a'), server('b')]);
		await vi.waitFor(() => expect(page.servers.map((s) => s.id)).toEqual(['a', 'b']));
	});

	it('tabs: a click selects; arrow keys move and wrap; other keys change nothing', () => {
		const { page } = makePage();
		expect(page.activeTab).toBe('publish');
		expect(page.tabKey('ArrowLeft')).toBe('servers');
		expect(page.activeTab).toBe('servers');
		expect(page.tabKey('Enter')).toBeNull();
		expect(page.activeTab).toBe('servers');
		page.selectTab('dashboard');
		expect(page.tabKey('ArrowRight')).toBe('artists');
		expect(page.activeTab).toBe('artists');
	});

	it('credits: added empty as producer, edited in place, removed by position', () => {
		const { page } = makePage();
		page.addCredit();
		page.addCredit();
		const second = page.credits[1];
		page.setCredit(1, { name: 'Ada' });
		page.setCredit(1, { role: 'mixing' });
		// The row keeps its identity while typed in, so its keyed view stays (and keeps the focus).
		expect(page.credits[1]).toBe(second);
		page.removeCredit(0);
		expect(page.credits).toEqual([{ name: 'Ada', role: 'mixing' }]);
	});

	it('a preset fills name and URL, empties the rest and clears the error', async () => {
		const { page } = makePage();
		page.openCustom();
		page.setField('bridgeKey', 'secret');
		page.setField('keycloakId', 'kc');
		await page.addServer();
		expect(page.formError).toBe(REQUIRED_TEXT);
		page.usePreset(PUBLISH_PRESETS[1]!);
		expect(page.fields).toEqual({ name: 'ACE Music', url: 'https://api.acemusic.ai', bridgeKey: '', keycloakId: '' });
		expect(page.formOpen).toBe(true);
		expect(page.formError).toBeNull();
	});

	it.each([
		{ name: '', url: 'https://x' },
		{ name: 'Mine', url: '' }
	])('an incomplete form ($name, $url) shows the rule and asks the host nothing', async ({ name, url }) => {
		const { page, calls } = makePage();
		page.openCustom();
		page.setField('name', name);
		page.setField('url', url);
		await page.addServer();
		expect(page.formError).toBe(REQUIRED_TEXT);
		expect(calls).toEqual([]);
	});

	it('adding: busy while the host works, then the form closes and empties and the server is listed', async () => {
		const { page, calls } = makePage();
		page.usePreset(PUBLISH_PRESETS[0]!);
		page.setField('bridgeKey', 'k');
		const adding = page.addServer();
		expect(page.adding).toBe(true);
		// A second press while the first is under way sends nothing.
		await page.addServer();
		expect(calls).toHaveLength(1);
		expect(calls[0]!.args).toEqual({ name: 'plovex.ai', url: 'https://api.plovex.ai', bridgeKey: 'k', keycloakId: '' });
		calls[0]!.resolve(server('n', 'plovex.ai'));
		await adding;
		expect(page.adding).toBe(false);
		expect(page.formOpen).toBe(false);
		expect(page.fields).toEqual({ name: '', url: '', bridgeKey: '', keycloakId: '' });
		expect(page.servers.map((s) => s.name)).toEqual(['plovex.ai']);
	});

	it('a refused add shows the host\'s text and keeps the form as typed', async () => {
		const { page, calls } = makePage();
		page.openCustom();
		page.setField('name', 'Mine');
		page.setField('url', 'https://mine.example');
		const adding = page.addServer();
		calls[0]!.reject('Failed to save publish servers: disk full');
		await adding;
		expect(page.formError).toBe('Failed to save publish servers: disk full');
		expect(page.adding).toBe(false);
		expect(page.formOpen).toBe(true);
		expect(page.fields.name).toBe('Mine');
		expect(page.servers).toEqual([]);
	});

	it.each([
		{ agree: false, outcome: 'nothing sent', answer: null, want: ['a', 'b'] },
		{ agree: true, outcome: 'removed', answer: 'ok', want: ['b'] },
		{ agree: true, outcome: 'refused', answer: 'Server not found: a', want: ['a', 'b'] }
	])('remove, user agrees $agree: $outcome', async ({ agree, answer, want }) => {
		const { page, calls, confirm } = makePage(agree);
		page.open();
		calls[0]!.resolve([server('a'), server('b')]);
		await vi.waitFor(() => expect(page.servers).toHaveLength(2));
		const removing = page.removeServer('a');
		await flush();
		expect(confirm).toHaveBeenCalledWith(expect.objectContaining({ title: 'Remove server', message: 'Remove this publishing server?' }));
		if (agree) {
			expect(calls[1]!.args).toEqual({ serverId: 'a' });
			if (answer === 'ok') calls[1]!.resolve(null);
			else calls[1]!.reject(answer);
		}
		await removing;
		expect(calls).toHaveLength(agree ? 2 : 1);
		expect(page.servers.map((s) => s.id)).toEqual(want);
	});
});
