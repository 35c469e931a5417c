// The settings page's state and actions, made afresh on every visit of the page: its loads,
// the GPU refresh and the page's one status message here; the actions of each section in the
// section's own file (preferences, generation servers, sharing, connection and updates).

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
	type EngineSettings,
	type EngineStats,
	type GenerationServer,
	type GpuStatus,
	type SharingConfig,
	type UpdateInfo
} from '$lib/api/backendClient';
import { asRecord, recordsOf } from '$lib/api/records';
import type { ModelsAnswer } from '$lib/api/types';
import { askConfirm } from '$lib/confirm.svelte';
import { errorMessage } from '$lib/errors';
import { newestAnswer } from '$lib/newest';
import { createPageMessage, type MessageKind } from '$lib/pageMessage.svelte';
import { defineStore } from '$lib/stores/store';
import { createPreferencesSection } from './preferencesSection.svelte';
import { createServersSection } from './serversSection';
import { createSharingSection } from './sharingSection';
import { EMPTY_SERVER_FORM, type ServerForm } from './settingsView';
import { createUpdatesSection } from './updatesSection';

export { copyWithSelection } from './sharingSection';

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

function initialState() {
	return {
		settings: null as EngineSettings | null,
		models: null as ModelsAnswer | null,
		gpu: null as GpuStatus | null,
		stats: null as EngineStats | null,
		sharing: null as SharingConfig | null,
		servers: [] as GenerationServer[],
		loading: true,
		saving: false,
		checkingAll: false,
		addingPreset: false,
		submitting: false,
		testingId: null as string | null,
		form: { ...EMPTY_SERVER_FORM } as ServerForm,
		formOpen: false,
		editingId: null as string | null,
		revealKey: false,
		changingMode: false,
		regenerating: false,
		reconnecting: false,
		checkingUpdates: false,
		updateInfo: null as UpdateInfo | null,
		updateError: null as string | null
	};
}

export type SettingsState = ReturnType<typeof initialState>;

/** What every section's actions work with: the page's state, its dependencies and its helpers. */
export interface SettingsContext extends SettingsDeps {
	state: SettingsState;
	/** Shows the page message, unless the page was left. */
	say: (text: string, kind: MessageKind) => void;
	/** A failure shown as the page's message: the error's text, else `fallback`. */
	failure: (fallback: string) => (err: unknown) => void;
	/** The request's answer, or null when it failed. */
	settle: <T>(request: () => Promise<T>) => Promise<T | null>;
	/** Reads the server list again; fails with the reading's failure. */
	readServers: () => Promise<void>;
	refreshGpu: () => Promise<void>;
}

export function createSettingsPage({ engine, confirm, writeClipboard }: SettingsDeps) {
	const status = createPageMessage({ clock: 'same-text-keeps' });
	const state: SettingsState = $state(initialState());

	let left = false;
	let gpuTimer: ReturnType<typeof setInterval> | null = null;
	// GPU answers may overlap; the answer to the latest request that answered stays shown.
	const gpuReads = newestAnswer();
	// For the server list only the answer to the latest reading is taken.
	const listReads = newestAnswer();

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

	async function gpuRequest(): Promise<void> {
		const read = gpuReads.start();
		const answer = asRecord<GpuStatus>(await engine.getGpuStatus());
		if (answer !== null && read.apply()) state.gpu = answer;
	}

	/** Reads the server list again; fails with the reading's failure. */
	async function readServers(): Promise<void> {
		const read = listReads.start();
		const answer = asRecord<{ servers?: unknown }>(await engine.listServers());
		if (read.current) state.servers = recordsOf<GenerationServer>(answer?.servers);
	}

	/** The page load: five loads together, then the server list. A failed load leaves its item empty. */
	async function load(): Promise<void> {
		state.loading = true;
		try {
			const [settings, models, , stats, sharing] = await Promise.all([
				settle(engine.getSettings),
				settle(engine.getModels),
				settle(gpuRequest),
				settle(engine.getStats),
				settle(engine.getServerConfig)
			]);
			state.settings = asRecord<EngineSettings>(settings);
			state.models = asRecord<ModelsAnswer>(models);
			state.stats = asRecord<EngineStats>(stats);
			state.sharing = asRecord<SharingConfig>(sharing);
			await settle(readServers);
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

	async function refreshGpu(): Promise<void> {
		await settle(gpuRequest);
	}

	const failure = (fallback: string) => (err: unknown) => say(errorMessage(err, fallback), 'error');
	const context: SettingsContext = { state, engine, confirm, writeClipboard, say, failure, settle, readServers, refreshGpu };
	return defineStore(state, {
		status,
		open,
		leave,
		load,
		refreshGpu,
		...createPreferencesSection(context),
		...createServersSection(context),
		...createSharingSection(context),
		...createUpdatesSection(context)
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
