// The Publish page's state and actions for one visit: the active tab, the credits being
// written, and the form that adds a publishing server. The list of servers itself is the
// host's, kept across visits by `publishStore`.

import { fromStore } from 'svelte/store';
import { whileBusy } from '$lib/busy';
import { askConfirm, type ConfirmOptions } from '$lib/confirm.svelte';
import { errorMessage } from '$lib/errors';
import { defineStore } from '$lib/stores/store';
import { newCredit, type CreditRole } from '$lib/studio/credits';
import { addPublishServer, loadPublishServers, publishStore, removePublishServer } from './publishStore';
import { addFormError, tabForKey, type PublishPreset, type PublishTabId } from './publishTabs';

export interface PublishPageDeps {
	/** The host's list of publishing servers and the three steps that change it. */
	servers: {
		publishStore: typeof publishStore;
		loadPublishServers: typeof loadPublishServers;
		addPublishServer: typeof addPublishServer;
		removePublishServer: typeof removePublishServer;
	};
	confirm: (options: ConfirmOptions) => Promise<boolean>;
}

export interface ServerFields {
	name: string;
	url: string;
	bridgeKey: string;
	keycloakId: string;
}

const EMPTY_FIELDS: ServerFields = { name: '', url: '', bridgeKey: '', keycloakId: '' };

export function createPublishPage({ servers, confirm }: PublishPageDeps) {
	const state = $state({
		activeTab: 'publish' as PublishTabId,
		credits: [] as { name: string; role: CreditRole }[],
		formOpen: false,
		fields: { ...EMPTY_FIELDS },
		adding: false,
		formError: null as string | null
	});
	const list = fromStore(servers.publishStore);

	/** Starts the visit: the host's list is read again. */
	function open() {
		void servers.loadPublishServers();
	}

	function selectTab(id: PublishTabId) {
		state.activeTab = id;
	}

	/** The tab bar's arrow keys, Home and End: the tab moved to, or null for any other key. */
	function tabKey(key: string): PublishTabId | null {
		const next = tabForKey(key, state.activeTab);
		if (next) state.activeTab = next;
		return next;
	}

	function addCredit() {
		state.credits.push(newCredit());
	}

	// The row is changed in place: it keeps its place in the keyed list while being typed in.
	function setCredit(index: number, change: Partial<{ name: string; role: CreditRole }>) {
		const credit = state.credits[index];
		if (credit) Object.assign(credit, change);
	}

	function removeCredit(index: number) {
		state.credits.splice(index, 1);
	}

	/** A quick-add preset fills the form's name and URL and empties the rest. */
	function usePreset(preset: PublishPreset) {
		state.fields = { ...EMPTY_FIELDS, name: preset.name, url: preset.url };
		state.formOpen = true;
		state.formError = null;
	}

	function openCustom() {
		state.formOpen = true;
		state.formError = null;
	}

	function closeForm() {
		state.formOpen = false;
	}

	function setField(key: keyof ServerFields, value: string) {
		state.fields[key] = value;
	}

	/** Adds the form's server; the form closes and empties once the host has it. */
	async function addServer() {
		const { name, url, bridgeKey, keycloakId } = state.fields;
		const invalid = addFormError(name, url);
		if (invalid) {
			state.formError = invalid;
			return;
		}
		await whileBusy(
			state,
			'adding',
			async () => {
				state.formError = null;
				await servers.addPublishServer(name, url, bridgeKey, keycloakId);
				state.formOpen = false;
				state.fields = { ...EMPTY_FIELDS };
			},
			(err) => (state.formError = errorMessage(err, String(err)))
		);
	}

	/** Removes a server once the user agrees; on a failure the card stays, as the host still holds it. */
	async function removeServer(id: string) {
		const yes = await confirm({
			title: 'Remove server',
			message: 'Remove this publishing server?',
			confirmLabel: 'Remove',
			danger: true
		});
		if (!yes) return;
		try {
			await servers.removePublishServer(id);
		} catch {
			// The list is left as the host last answered it.
		}
	}

	return defineStore(
		state,
		{ open, selectTab, tabKey, addCredit, setCredit, removeCredit, usePreset, openCustom, closeForm, setField, addServer, removeServer },
		{ servers: () => list.current.servers }
	);
}

export type PublishPage = ReturnType<typeof createPublishPage>;

/** The page's dependencies in the application. */
export const publishPageDeps = (): PublishPageDeps => ({
	servers: { publishStore, loadPublishServers, addPublishServer, removePublishServer },
	confirm: askConfirm
});
