// The settings page's model, made afresh on every visit of the page, one part per job: the page
// itself keeps its loads, the GPU refresh and its one status message; each section keeps its own
// state and actions in its own file (preferences, generation servers, sharing, connection and
// updates). A section is given the engine and the page's message helpers, never another
// section's state.

import {
	addCloudPreset,
	addServer,
	checkAllServers,
	checkConnection,
	checkUpdates,
	deleteServer,
	generateServerApiKey,
	getConnectionStatus,
	getGpuStatus,
	getModels,
	getServerConfig,
	getSettings,
	getStats,
	listServers,
	setDefaultServer,
	testServer,
	updateServer,
	updateServerConfig,
	updateSettings,
	readGpuStatus,
	readModelsAnswer,
	readStats,
	type EngineStats,
	type GpuStatus
} from '$lib/api/backendClient';
import type { ModelsAnswer } from '$lib/api/types';
import { askConfirm } from '$lib/confirm.svelte';
import { errorMessage } from '$lib/errors';
import { newestAnswer } from '$lib/newest';
import { createPageMessage, type MessageKind } from '$lib/pageMessage.svelte';
import { defineStore } from '$lib/stores/store';
import { createPreferencesSection } from './preferencesSection.svelte';
import { createServersSection } from './serversSection.svelte';
import { createSharingSection } from './sharingSection.svelte';
import { createConnectionSection, createUpdatesSection } from './updatesSection.svelte';

export { copyWithSelection } from './sharingSection.svelte';

export const GPU_REFRESH_MS = 10000;

export interface SettingsEngine {
	getSettings: typeof getSettings;
	getModels: typeof getModels;
	getGpuStatus: typeof getGpuStatus;
	getStats: typeof getStats;
	getServerConfig: typeof getServerConfig;
	listServers: typeof listServers;
	updateSettings: typeof updateSettings;
	addServer: typeof addServer;
	updateServer: typeof updateServer;
	deleteServer: typeof deleteServer;
	testServer: typeof testServer;
	setDefaultServer: typeof setDefaultServer;
	checkAllServers: typeof checkAllServers;
	addCloudPreset: typeof addCloudPreset;
	updateServerConfig: typeof updateServerConfig;
	generateServerApiKey: typeof generateServerApiKey;
	checkUpdates: typeof checkUpdates;
	checkConnection: typeof checkConnection;
	getConnectionStatus: typeof getConnectionStatus;
}

export interface SettingsDeps {
	engine: SettingsEngine;
	/** The yes/no question; true only when the user agrees. */
	confirm: (question: string) => Promise<boolean>;
	/** Writes a text to the system clipboard; fails when the clipboard refuses. */
	writeClipboard: (text: string) => Promise<void>;
}

export type { ModelsAnswer } from '$lib/api/types';

/** What every section is given besides its own state: the engine and the page's message helpers. */
export interface SectionHelpers {
	engine: SettingsEngine;
	/** Shows the page message, unless the page was left. */
	say: (text: string, kind: MessageKind) => void;
	/** A failure shown as the page's message: the error's text, else `fallback`. */
	failure: (fallback: string) => (err: unknown) => void;
	/** The request's answer, or null when it failed. */
	settle: <T>(request: () => Promise<T>) => Promise<T | null>;
}

export function createSettingsPage({ engine, confirm, writeClipboard }: SettingsDeps) {
	const status = createPageMessage({ clock: 'same-text-keeps' });
	// The page's own state: the load, and the answers that sections only show (the Model
	// Manager, GPU Status with the notice of Generation Backend, Help & About).
	const state = $state({
		loading: true,
		models: null as ModelsAnswer | null,
		gpu: null as GpuStatus | null,
		stats: null as EngineStats | null
	});

	let left = false;
	let gpuTimer: ReturnType<typeof setInterval> | null = null;
	// GPU answers may overlap; the answer to the latest request that answered stays shown.
	const gpuReads = newestAnswer();

	function say(text: string, kind: MessageKind) {
		if (!left) status.show(text, kind);
	}

	async function settle<T>(request: () => Promise<T>): Promise<T | null> {
		try {
			return await request();
		} catch {
			return null;
		}
	}

	const failure = (fallback: string) => (err: unknown) => say(errorMessage(err, fallback), 'error');

	async function gpuRequest(): Promise<void> {
		const read = gpuReads.start();
		const answer = readGpuStatus(await engine.getGpuStatus());
		if (answer !== null && read.apply()) state.gpu = answer;
	}

	async function refreshGpu(): Promise<void> {
		await settle(gpuRequest);
	}

	const helpers: SectionHelpers = { engine, say, failure, settle };
	const preferences = createPreferencesSection(helpers);
	const servers = createServersSection({ ...helpers, confirm });
	const sharing = createSharingSection({ ...helpers, writeClipboard });
	const connection = createConnectionSection({ ...helpers, refreshGpu });
	const updates = createUpdatesSection(helpers);

	/**
	 * The page load: five loads together; once all five have settled each answer goes to its
	 * owner, then the server list is read. A failed load leaves its item empty.
	 */
	async function load(): Promise<void> {
		state.loading = true;
		try {
			const [settings, models, , stats, sharingConfig] = await Promise.all([
				settle(engine.getSettings),
				settle(engine.getModels),
				settle(gpuRequest),
				settle(engine.getStats),
				settle(engine.getServerConfig)
			]);
			preferences.adopt(settings);
			state.models = readModelsAnswer(models);
			state.stats = readStats(stats);
			sharing.adopt(sharingConfig);
			await settle(servers.read);
		} finally {
			state.loading = false;
		}
	}

	/** Opens the page: the load starts, and the GPU refresh every 10 s until the page is left. */
	function open(): void {
		void load();
		gpuTimer = setInterval(() => void refreshGpu(), GPU_REFRESH_MS);
	}

	/** Leaving the page: the refresh stops and later answers show nothing. */
	function leave(): void {
		left = true;
		if (gpuTimer !== null) clearInterval(gpuTimer);
		gpuTimer = null;
		status.clear();
	}

	return defineStore(state, {
		status,
		preferences,
		servers,
		sharing,
		connection,
		updates,
		open,
		leave,
		load,
		refreshGpu
	});
}

export type SettingsPage = ReturnType<typeof createSettingsPage>;

/** The page's dependencies in the application. */
export const settingsPageDeps = (): SettingsDeps => ({
	engine: {
		getSettings,
		getModels,
		getGpuStatus,
		getStats,
		getServerConfig,
		listServers,
		updateSettings,
		addServer,
		updateServer,
		deleteServer,
		testServer,
		setDefaultServer,
		checkAllServers,
		addCloudPreset,
		updateServerConfig,
		generateServerApiKey,
		checkUpdates,
		checkConnection,
		getConnectionStatus
	},
	confirm: (question) => askConfirm({ title: 'Remove server', message: question, confirmLabel: 'Remove', danger: true }),
	writeClipboard: async (text) => navigator.clipboard.writeText(text)
});
