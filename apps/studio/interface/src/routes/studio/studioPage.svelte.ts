// The Studio page's model, made afresh on every visit of the page: every engine request the
// page and its panels send goes through here. The generation itself (the parameters, the jobs,
// the results) lives on in the studio store between visits; this model holds what the page
// shows only while it is open: the library tracks to pick from, the message, the parameter
// panel's lists and the session panel's.

import {
	analyzeAudio,
	createSession,
	deleteSession,
	enhanceCaption,
	getModels,
	getSettings,
	listServerModels,
	listServers,
	listSessions,
	listTracks,
	readAnalysis,
	readCaptionEnhancement,
	readModelIds,
	readModelsAnswer,
	readServerList,
	readSession,
	readSessionList,
	readSettings,
	readTrackPage,
	required,
	updateSettings
} from '$lib/api/backendClient';
import { isEngineId } from '$lib/api/records';
import type { EngineId, GenerationServer, LibraryTrack, ModelInfo, StudioSession } from '$lib/api/types';
import { whileBusy } from '$lib/busy';
import { askConfirm, type ConfirmOptions } from '$lib/confirm.svelte';
import { errorMessage } from '$lib/errors';
import { newestAnswer } from '$lib/newest';
import { createPageMessage, type PageMessageStore } from '$lib/pageMessage.svelte';
import { defineStore } from '$lib/stores/store';
import { isJobActive, LOST_JOB_MESSAGE, LOST_JOB_STATUS, studioStore, type StudioStore } from '$lib/stores/studio.svelte';
import { createJobPoll } from './jobPoll';
import { serverIdOf } from './modes';
import { analysisPreset, offeredDitModels, saveKeptMessage, shortJobId, validateGeneration } from './parameters';
import { sessionParameters, sessionPreset } from './sessions';

export const TRACK_LIMIT = 100;
export const SESSION_LIMIT = 20;

export interface StudioPageEngine {
	listTracks: typeof listTracks;
	analyzeAudio: typeof analyzeAudio;
	getModels: typeof getModels;
	listServers: typeof listServers;
	getSettings: typeof getSettings;
	updateSettings: typeof updateSettings;
	listServerModels: typeof listServerModels;
	enhanceCaption: typeof enhanceCaption;
	listSessions: typeof listSessions;
	createSession: typeof createSession;
	deleteSession: typeof deleteSession;
}

export interface StudioPageDeps {
	engine: StudioPageEngine;
	/** The studio's lasting state: parameters, jobs and results. */
	studio: StudioStore;
	confirm: (options: ConfirmOptions) => Promise<boolean>;
}

type Deps = StudioPageDeps & { message: PageMessageStore };

/** The parameters panel: the engine's models, the generation servers, the backend and the caption helper. */
function createParameters({ engine, studio }: Deps) {
	const state = $state({
		engineModels: [] as ModelInfo[],
		servers: [] as GenerationServer[],
		selected: 'local',
		remoteModels: [] as string[],
		enhancing: false,
		enhanceError: null as string | null,
		suggestions: [] as string[]
	});
	// Only the answer for the latest choice is kept.
	const remoteReads = newestAnswer();

	// What is sent is what is shown: when the DiT list no longer offers the chosen model, the
	// choice moves to the list's first entry, the default.
	function fitDitChoice() {
		const chosen = studio.params.model_id;
		if (!chosen) return;
		const { models } = offeredDitModels(state.selected, state.engineModels, state.remoteModels);
		if (!models.some((m) => m.id === chosen)) studio.updateParam('model_id', null);
	}

	/** The panel opens afresh: each load stands alone; a failure leaves its list empty and is not shown. */
	function open() {
		remoteReads.drop();
		Object.assign(state, { engineModels: [], servers: [], selected: 'local', remoteModels: [], suggestions: [], enhanceError: null });
		engine
			.getModels()
			.then((answer) => {
				state.engineModels = readModelsAnswer(answer)?.models ?? [];
				fitDitChoice();
			})
			.catch(() => {});
		engine
			.listServers()
			.then((answer) => (state.servers = readServerList(answer)))
			.catch(() => {});
		engine
			.getSettings()
			.then((answer) => {
				const backend = readSettings(answer)?.generation_backend;
				if (backend) state.selected = backend;
				fitDitChoice();
			})
			.catch(() => {});
	}

	async function chooseBackend(value: string) {
		state.selected = value;
		engine.updateSettings({ generation_backend: value }).catch(() => {});
		studio.updateParam('backend', value);
		const read = remoteReads.start();
		state.remoteModels = [];
		fitDitChoice();
		const serverId = serverIdOf(value);
		if (serverId === null) return;
		try {
			const answer = await engine.listServerModels(serverId);
			const ids = readModelIds(answer);
			if (read.current) {
				state.remoteModels = ids;
				fitDitChoice();
			}
		} catch {
			if (read.current) state.remoteModels = [];
		}
	}

	async function enhance() {
		const params = studio.params;
		if (params.tags.trim() === '' || state.enhancing) return;
		state.enhanceError = null;
		const body: { caption: string; genre?: string; mood?: string } = { caption: params.tags };
		if (params.genre) body.genre = params.genre;
		if (params.mood) body.mood = params.mood;
		await whileBusy(
			state,
			'enhancing',
			async () => {
				// An answer without the improved caption is a failed enhancement.
				const answer = required(readCaptionEnhancement(await engine.enhanceCaption(body)));
				const enhanced = required(answer.enhanced_caption || undefined);
				// A caption the user changed meanwhile is his: the enhancement of the old one does not replace it.
				if (studio.params.tags === body.caption) studio.updateParam('tags', enhanced);
				state.suggestions = answer.suggestions ?? [];
			},
			() => (state.enhanceError = 'Unable to enhance the caption right now.')
		);
	}

	return defineStore(state, { open, chooseBackend, enhance });
}

/** The session panel: the saved sessions, saving the parameters as one, loading and deleting. */
function createSessions({ engine, studio, confirm, message: pageMessage }: Deps) {
	const state = $state({
		list: [] as StudioSession[],
		/** The entry loaded or saved last (the list's own entry: two entries may share an id). */
		chosen: null as StudioSession | null,
		/** Its id, to find it again in a list read afresh. */
		activeId: null as EngineId | null,
		loading: false,
		saving: false
	});
	// Shown in front of the page message; each message's own timer clears whatever shows then.
	const message = createPageMessage({ shownMs: 3000, clock: 'each-own' });

	function open() {
		void whileBusy(
			state,
			'loading',
			async () => {
				const answer = await engine.listSessions({ limit: SESSION_LIMIT });
				state.list = readSessionList(answer);
			},
			(err) => console.error('[SessionPanel] Failed to load sessions:', err)
		);
	}

	/** Saves the parameters under a name; answers whether the session was saved. */
	async function save(name: string, description: string): Promise<boolean> {
		const trimmed = name.trim();
		if (trimmed === '' || state.saving) return false;
		const body: { name: string; description?: string; parameters: unknown } = {
			name: trimmed,
			parameters: sessionParameters(studio.snapshot())
		};
		const about = description.trim();
		if (about !== '') body.description = about;
		const saved = await whileBusy(
			state,
			'saving',
			async () => {
				// An answer that is no session leaves nothing to list: the save failed.
				const session = required(readSession(await engine.createSession(body)));
				state.list = [session, ...state.list];
				select(state.list[0] ?? null);
				message.show('Session saved');
				return true;
			},
			() => message.show('Failed to save session')
		);
		return saved === true;
	}

	function select(entry: StudioSession | null) {
		state.chosen = entry;
		state.activeId = entry !== null && isEngineId(entry.id) ? entry.id : null;
	}

	/** Loads the session at `index` of the list into the studio. */
	function load(index: number) {
		const session = state.list[index];
		if (session === undefined) return;
		select(session);
		const preset = sessionPreset($state.snapshot(session) as StudioSession);
		if (preset) studio.applyPreset(preset);
		pageMessage.show(`Session "${session.name ?? ''}" loaded`, 'success');
		message.show(`Loaded: ${session.name ?? ''}`);
	}

	/** Deletes the session at `index` of the list: that entry only, even when another shares its id. */
	async function remove(index: number) {
		const session = state.list[index];
		if (session === undefined) return;
		const yes = await confirm({
			title: 'Delete session',
			message: 'Delete this session?',
			confirmLabel: 'Delete',
			danger: true
		});
		if (!yes) return;
		const id = session.id;
		try {
			if (!isEngineId(id)) throw new Error('A session without an id');
			await engine.deleteSession(id);
			state.list = state.list.filter((s) => s !== session);
			if (state.chosen === session) select(null);
			message.show('Session deleted');
		} catch {
			message.show('Failed to delete session');
		}
	}

	return defineStore(
		state,
		{ open, save, load, remove, detach: () => select(null), close: () => message.clear() },
		{
			/** The entry loaded or saved last; in a list read afresh, the first entry with its id. */
			active: () =>
				(state.chosen !== null && state.list.includes(state.chosen) ? state.chosen : undefined) ??
				(state.activeId === null ? undefined : state.list.find((s) => s.id === state.activeId)),
			message: () => message
		}
	);
}

export function createStudioPage(deps: StudioPageDeps) {
	const { engine, studio } = deps;
	// One text at a time, gone 4 s after its last change; the very text on screen set again
	// changes nothing (its clock runs on).
	const message = createPageMessage({ clock: 'same-text-keeps' });
	const parts: Deps = { ...deps, message };
	const state = $state({ tracks: [] as LibraryTrack[] });

	// The poll runs while the page is shown; the jobs themselves live on in the store.
	const poll = createJobPoll(async (id) => {
		const job = await studio.refreshJob(id);
		if (job.status === LOST_JOB_STATUS) message.show(`Generation job ${shortJobId(id)} lost: ${LOST_JOB_MESSAGE}`, 'error');
	});

	/** The page is shown: the job poll starts and the library's tracks are read for the mode panel. */
	function open() {
		poll.start();
		engine
			.listTracks({ limit: TRACK_LIMIT })
			.then((answer) => (state.tracks = readTrackPage(answer).tracks))
			.catch((err) => console.error('[Studio] Failed to load tracks:', err));
	}

	/** The page is left: the poll stops. */
	function close() {
		poll.stop();
		sessions.close();
		message.clear();
	}

	/** The active jobs changed (the page follows the store): the poll's count starts again. */
	function followJobs(activeIds: readonly string[]) {
		poll.update(activeIds);
	}

	async function generate() {
		const problem = validateGeneration(studio.params);
		if (problem) {
			message.show(problem, 'error');
			return;
		}
		try {
			const job = await studio.startGeneration();
			if (job) message.show(`Generation job ${shortJobId(job.id)} queued`, 'success');
		} catch (err) {
			message.show(errorMessage(err, 'Generation failed'), 'error');
		}
	}

	async function importAudio(file: File) {
		try {
			// An answer without a tempo, key or length has nothing to import: the analysis failed.
			const analysis = required(readAnalysis(await engine.analyzeAudio(file)));
			studio.applyPreset(analysisPreset(analysis, studio.params.musical_key));
			message.show('Imported audio analysis into parameters', 'success');
		} catch (err) {
			message.show(errorMessage(err, 'Audio analysis failed'), 'error');
		}
	}

	function clear() {
		studio.clearStudio();
		message.show('Studio cleared');
	}

	async function saveKept() {
		const counts = await studio.saveKeptVariants();
		message.show(saveKeptMessage(counts), counts.failed > 0 ? 'error' : 'success');
	}

	async function cancel(jobId: string) {
		try {
			await studio.cancelJob(jobId);
		} catch {
			// A failed cancel changes nothing and shows nothing: the poll goes on.
		}
	}

	/** The backend saved in the engine's settings, or null (none, or the read failed). */
	async function savedBackend(): Promise<string | null> {
		try {
			return readSettings(await engine.getSettings())?.generation_backend || null;
		} catch {
			return null;
		}
	}

	const parameters = createParameters(parts);
	const sessions = createSessions(parts);

	return defineStore(
		state,
		{
			message,
			parameters,
			sessions,
			open,
			close,
			followJobs,
			generate,
			importAudio,
			clear,
			saveKept,
			cancel,
			savedBackend
		},
		{
			/** The jobs still under way, newest first. */
			activeJobs: () => studio.activeJobs.filter(isJobActive)
		}
	);
}

export type StudioPage = ReturnType<typeof createStudioPage>;

/** The page's dependencies in the application. */
export const studioPageDeps = (): StudioPageDeps => ({
	engine: {
		listTracks,
		analyzeAudio,
		getModels,
		listServers,
		getSettings,
		updateSettings,
		listServerModels,
		enhanceCaption,
		listSessions,
		createSession,
		deleteSession
	},
	studio: studioStore,
	confirm: askConfirm
});
