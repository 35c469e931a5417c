// The settings page's state and actions, made afresh on every visit of the page: its loads,
// the preferences copy, the generation servers, sharing, the GPU refresh, the reconnect and
// the update check, with the page's one status message.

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
import { errorMessage } from '$lib/errors';
import { createStatusMessage, STATUS_DURATION_MS, type StatusKind } from '$lib/statusMessage.svelte';
import { defineStore, type DeepReadonly } from '$lib/stores/store';
import {
	EMPTY_SERVER_FORM,
	canSubmitServer,
	formOfServer,
	mergeSharing,
	presetFailureText,
	reloadFailedText,
	removeQuestion,
	serverFormBody,
	testResultText,
	withCheckResults,
	withTestResult,
	type ServerForm
} from './settingsView';

export const GPU_REFRESH_MS = 10000;

type Server = DeepReadonly<GenerationServer>;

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

export const realEngine: SettingsEngine = {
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
};

export interface SettingsDeps {
	engine: SettingsEngine;
	/** The yes/no question; true only when the user agrees. */
	confirm: (question: string) => Promise<boolean>;
	/** Writes a text to the system clipboard; fails when the clipboard refuses. */
	writeClipboard: (text: string) => Promise<void>;
}

export type ModelsAnswer = Awaited<ReturnType<typeof getModels>>;

/** An answer the page can keep as a record: a JSON object, else nothing. */
const record = <T>(value: unknown): T | null =>
	typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as T) : null;

/** Copies a text with the document's copy command, for when the clipboard refuses. */
export function copyWithSelection(text: string): void {
	const field = document.createElement('textarea');
	field.value = text;
	field.setAttribute('readonly', '');
	field.style.position = 'fixed';
	field.style.opacity = '0';
	field.style.pointerEvents = 'none';
	document.body.appendChild(field);
	field.select();
	try {
		document.execCommand('copy');
	} finally {
		field.remove();
	}
}

export function createSettingsPage({ engine, confirm, writeClipboard }: SettingsDeps) {
	const status = createStatusMessage(STATUS_DURATION_MS, { sameTextKeepsTimer: true });
	const state = $state({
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
	});

	let left = false;
	let gpuTimer: ReturnType<typeof setInterval> | null = null;
	// GPU answers may overlap; the answer to the latest request that answered stays shown.
	let gpuAsked = 0;
	let gpuShown = 0;
	// Likewise for the server list: only the answer to the latest reading is taken.
	let listAsked = 0;

	function say(text: string, kind: StatusKind) {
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
		const ticket = ++gpuAsked;
		const answer = record<GpuStatus>(await engine.getGpuStatus());
		if (ticket > gpuShown && answer !== null) {
			gpuShown = ticket;
			state.gpu = answer;
		}
	}

	/** Reads the server list again; fails with the reading's failure. */
	async function readServers(): Promise<void> {
		const ticket = ++listAsked;
		const answer = record<{ servers?: GenerationServer[] }>(await engine.listServers());
		if (ticket === listAsked) state.servers = Array.isArray(answer?.servers) ? answer.servers : [];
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
			state.settings = record<EngineSettings>(settings);
			state.models = record<ModelsAnswer>(models);
			state.stats = record<EngineStats>(stats);
			state.sharing = record<SharingConfig>(sharing);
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

	// --- preferences --------------------------------------------------------------------------

	/** One preference edited on the copy; without a copy nothing happens. */
	function setField<K extends keyof EngineSettings>(key: K, value: EngineSettings[K]): void {
		if (state.settings === null) return;
		state.settings = { ...state.settings, [key]: value };
	}

	/** A generation backend chosen: an edit of the copy like any other preference. */
	function chooseBackend(value: string): void {
		setField('generation_backend', value);
	}

	async function save(): Promise<void> {
		if (state.settings === null || state.saving) return;
		state.saving = true;
		const sent = $state.snapshot(state.settings) as EngineSettings;
		try {
			const answer = await engine.updateSettings(sent);
			state.settings = record<EngineSettings>(answer) ?? sent;
			say('Settings saved', 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to save settings'), 'error');
		} finally {
			state.saving = false;
		}
	}

	// --- generation servers -------------------------------------------------------------------

	function resetForm(): void {
		state.form = { ...EMPTY_SERVER_FORM };
		state.formOpen = false;
		state.editingId = null;
	}

	function openAdd(): void {
		resetForm();
		state.formOpen = true;
	}

	function openEdit(server: Server): void {
		state.form = formOfServer(server);
		state.editingId = server.id ?? null;
		state.formOpen = true;
	}

	function setFormField(key: keyof ServerForm, value: string): void {
		state.form = { ...state.form, [key]: value };
	}

	/** After a change the list is read again; when that fails the list stays as the user saw it. */
	async function reloadAfter(done: string): Promise<void> {
		try {
			await readServers();
		} catch (err) {
			say(reloadFailedText(done, err), 'error');
		}
	}

	async function submitForm(): Promise<void> {
		if (!canSubmitServer(state.form) || state.submitting) return;
		state.submitting = true;
		const body = serverFormBody(state.form);
		const editing = state.editingId;
		try {
			try {
				if (editing !== null) await engine.updateServer(editing, body);
				else await engine.addServer(body);
			} catch (err) {
				say(errorMessage(err, 'Failed to add server'), 'error');
				return;
			}
			const done = editing !== null ? 'Server updated' : 'Server added';
			say(done, 'success');
			resetForm();
			await reloadAfter(done);
		} finally {
			state.submitting = false;
		}
	}

	async function removeServer(server: Server): Promise<void> {
		if (!(await confirm(removeQuestion(server)))) return;
		try {
			await engine.deleteServer(server.id ?? '');
			state.servers = state.servers.filter((s) => s.id !== server.id);
			say('Server removed', 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to remove server'), 'error');
		}
	}

	async function testOne(server: Server): Promise<void> {
		const id = server.id ?? '';
		if (state.testingId === id) return;
		state.testingId = id;
		try {
			const result = record<{ health_status?: string; last_error?: string; last_health_check?: string }>(
				await engine.testServer(id)
			) ?? {};
			state.servers = withTestResult(state.servers, id, result);
			say(testResultText(result), result.health_status === 'healthy' ? 'success' : 'error');
		} catch (err) {
			say(errorMessage(err, 'Connection test failed'), 'error');
		} finally {
			state.testingId = null;
		}
	}

	async function toggleServer(server: Server): Promise<void> {
		const enabled = !server.enabled;
		try {
			await engine.updateServer(server.id ?? '', { enabled });
			state.servers = state.servers.map((s) => (s.id === server.id ? { ...s, enabled } : s));
		} catch (err) {
			say(errorMessage(err, 'Failed to toggle server'), 'error');
		}
	}

	async function makeDefault(server: Server): Promise<void> {
		try {
			await engine.setDefaultServer(server.id ?? '');
			state.servers = state.servers.map((s) => ({ ...s, is_default: s.id === server.id }));
			say('Default server updated', 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to set default'), 'error');
		}
	}

	async function checkAll(): Promise<void> {
		if (state.checkingAll || state.servers.length === 0) return;
		state.checkingAll = true;
		try {
			const answer = record<{ results?: unknown }>(await engine.checkAllServers());
			const results = Array.isArray(answer?.results) ? answer.results : [];
			state.servers = withCheckResults(state.servers, results);
			say('All servers checked', 'success');
		} catch (err) {
			say(errorMessage(err, 'Health check failed'), 'error');
		} finally {
			state.checkingAll = false;
		}
	}

	async function addPreset(): Promise<void> {
		if (state.addingPreset) return;
		state.addingPreset = true;
		try {
			try {
				await engine.addCloudPreset();
			} catch (err) {
				say(presetFailureText(err), 'error');
				return;
			}
			say('ACE Music Cloud added', 'success');
			await reloadAfter('ACE Music Cloud added');
		} finally {
			state.addingPreset = false;
		}
	}

	// --- connection & sharing -----------------------------------------------------------------

	async function chooseMode(mode: string): Promise<void> {
		const loaded = state.sharing;
		if (loaded === null || state.changingMode || mode === loaded.auth_mode) return;
		state.changingMode = true;
		try {
			const answer = await engine.updateServerConfig({ auth_mode: mode });
			// The page's copy may have changed meanwhile (a new key): merge over the current one.
			state.sharing = mergeSharing(state.sharing ?? loaded, answer, mode);
			say(`Backend mode updated to ${state.sharing.auth_mode}`, 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to update backend mode'), 'error');
		} finally {
			state.changingMode = false;
		}
	}

	function toggleReveal(): void {
		state.revealKey = !state.revealKey;
	}

	async function regenerateKey(): Promise<void> {
		if (state.sharing === null || state.regenerating) return;
		state.regenerating = true;
		try {
			const answer = record<{ api_key?: unknown }>(await engine.generateServerApiKey());
			const key = typeof answer?.api_key === 'string' ? answer.api_key : '';
			if (state.sharing !== null) state.sharing = { ...state.sharing, api_key: key, api_key_set: key !== '' };
			state.revealKey = true;
			say('API key regenerated', 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to regenerate API key'), 'error');
		} finally {
			state.regenerating = false;
		}
	}

	/** Copies a text; the label names it in the message ("Access URL", "API key"). */
	async function copyText(text: string | undefined, label: string): Promise<void> {
		if (!text) return;
		try {
			await writeClipboard(text);
		} catch {
			copyWithSelection(text);
		}
		say(`${label} copied`, 'success');
	}

	// --- connection and updates ---------------------------------------------------------------

	async function reconnect(): Promise<void> {
		if (state.reconnecting) return;
		state.reconnecting = true;
		try {
			await settle(engine.checkConnection);
			await refreshGpu();
			say(
				engine.getConnectionStatus() === 'connected' ? 'Reconnected to backend' : 'Reconnect attempted',
				engine.getConnectionStatus() === 'connected' ? 'success' : 'info'
			);
		} finally {
			state.reconnecting = false;
		}
	}

	async function checkForUpdates(): Promise<void> {
		if (state.checkingUpdates) return;
		state.updateError = null;
		state.checkingUpdates = true;
		try {
			const answer = record<UpdateInfo>(await engine.checkUpdates()) ?? {};
			state.updateInfo = answer;
			say(
				answer.update_available ? `Update available: v${answer.latest_version ?? ''}` : 'You are running the latest version',
				'success'
			);
		} catch (err) {
			state.updateError = errorMessage(err, 'Update check failed');
		} finally {
			state.checkingUpdates = false;
		}
	}

	return defineStore(state, {
		status,
		open,
		leave,
		load,
		refreshGpu,
		setField,
		chooseBackend,
		save,
		openAdd,
		openEdit,
		cancelForm: resetForm,
		setFormField,
		submitForm,
		removeServer,
		testOne,
		toggleServer,
		makeDefault,
		checkAll,
		addPreset,
		chooseMode,
		toggleReveal,
		regenerateKey,
		copyText,
		reconnect,
		checkForUpdates
	});
}

export type SettingsPage = ReturnType<typeof createSettingsPage>;
