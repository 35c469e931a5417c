// The studio's state, shared by the studio page and the chat's "Apply to Studio".

import { ApiError, cancelJob, generateMusic, getJob, readJob, updateTrack } from '$lib/api/backendClient';
import type { GenerationJob, LibraryTrack } from '$lib/api/types';
import { whileBusy } from '$lib/busy';
import { errorMessage } from '$lib/errors';
import { defaultGenerationParams, type GenerationParams } from '$lib/studio/generationParams';
import { defineStore, type DeepReadonly } from './store';

/** A track made by a finished job, as the studio shows it among its results. */
export interface StagingVariant extends LibraryTrack {
	markedForKeep: boolean;
	savedToLibrary: boolean;
}

interface StudioState {
	params: GenerationParams;
	activeJobs: GenerationJob[];
	stagingVariants: StagingVariant[];
	isGenerating: boolean;
	generationError: string | null;
}

const ACTIVE_STATUSES = new Set(['queued', 'running', 'processing']);
export const isJobActive = (job: { readonly status?: string }) => ACTIVE_STATUSES.has(job.status ?? '');

/** The status and message of a job that the engine no longer knows. */
export const LOST_JOB_STATUS = 'lost';
export const LOST_JOB_MESSAGE = 'The engine no longer knows this job';

/** What Generate shows when the engine's answer holds no job. */
export const NO_JOB_MESSAGE = 'The engine answered without a job';

/** A job answer the studio can keep: a job record with an id (a text or a number). */
const jobOf = (answer: unknown): GenerationJob | null => {
	const job = readJob(answer);
	return job?.id !== undefined ? job : null;
};

/** What the studio asks of the engine. */
export interface StudioEngine {
	generateMusic: typeof generateMusic;
	getJob: typeof getJob;
	cancelJob: typeof cancelJob;
	updateTrack: typeof updateTrack;
}

export function createStudioStore(engine: StudioEngine) {
	const state: StudioState = $state({
		params: defaultGenerationParams(),
		activeJobs: [],
		stagingVariants: [],
		isGenerating: false,
		generationError: null
	});

	// Every job request is numbered as it is sent. Once a cancel is answered, a poll of that job
	// sent before then is stale: its answer (a "running 35%", say) must not bring the job back.
	let jobRequestsSent = 0;
	const staleUpTo = new Map<string, number>();
	const isStale = (id: string, sent: number) => sent <= (staleUpTo.get(id) ?? 0);

	function replaceJob(job: GenerationJob, id: string) {
		state.activeJobs = state.activeJobs.map((j) => (j.id === id ? job : j));
	}

	/**
	 * The job as the engine now tells it; an answer that is not a job changes nothing, and the
	 * entry keeps its last known state until the next poll decides.
	 */
	function takeJob(answer: unknown, id: string): GenerationJob {
		const answered = readJob(answer);
		if (answered !== null) {
			const job = answered.id ? answered : { ...answered, id };
			replaceJob(job, id);
			return job;
		}
		return knownJob(id);
	}

	function updateParam<K extends keyof GenerationParams>(key: K, value: GenerationParams[K]) {
		state.params = { ...state.params, [key]: value };
	}

	function applyPreset(partial: DeepReadonly<Partial<GenerationParams>>) {
		state.params = { ...state.params, ...(partial as Partial<GenerationParams>) };
	}

	function newSong() {
		state.params = defaultGenerationParams();
	}

	function snapshot(): GenerationParams {
		const copy = $state.snapshot(state.params) as GenerationParams;
		return { ...copy, extract_stems: [...copy.extract_stems] };
	}

	/** Queues a generation: the new job, or nothing when one is being queued already. */
	async function startGeneration(): Promise<GenerationJob | undefined> {
		return whileBusy(state, 'isGenerating', async () => {
			state.generationError = null;
			try {
				const job = jobOf(await engine.generateMusic(snapshot()));
				if (job === null) throw new Error(NO_JOB_MESSAGE);
				state.activeJobs = [job, ...state.activeJobs];
				return job;
			} catch (err) {
				state.generationError = errorMessage(err, 'Generation failed');
				throw err;
			}
		});
	}

	/** The job as last known, for an answer that must not change it. */
	function knownJob(id: string): GenerationJob {
		const known = state.activeJobs.find((j) => j.id === id);
		return ($state.snapshot(known) as GenerationJob | undefined) ?? { id };
	}

	async function refreshJob(jobId: string): Promise<GenerationJob> {
		const sent = ++jobRequestsSent;
		let job: GenerationJob;
		try {
			const answer = await engine.getJob(jobId);
			if (isStale(jobId, sent)) return knownJob(jobId);
			job = takeJob(answer, jobId);
		} catch (err) {
			if (isStale(jobId, sent)) return knownJob(jobId);
			if (!(err instanceof ApiError && err.status === 404)) throw err;
			// The engine has forgotten the job (a restart, say): it ends here instead of
			// staying active for ever.
			const known = state.activeJobs.find((j) => j.id === jobId);
			job = { ...($state.snapshot(known) ?? {}), id: jobId, status: LOST_JOB_STATUS, message: LOST_JOB_MESSAGE };
			replaceJob(job, jobId);
		}
		if (job.status === 'completed') {
			const tracks = job.result?.variants ?? job.result?.tracks ?? [];
			if (tracks.length > 0) {
				state.stagingVariants = tracks.map((t) => ({ ...t, markedForKeep: true, savedToLibrary: false }));
			}
		}
		return job;
	}

	async function cancelJob(jobId: string): Promise<GenerationJob> {
		// A cancel answered with nothing (204) keeps the job as it was: the next poll decides.
		const answer = await engine.cancelJob(jobId);
		staleUpTo.set(jobId, jobRequestsSent);
		return takeJob(answer, jobId);
	}

	function variantAt(position: number): StagingVariant | undefined {
		return state.stagingVariants[position];
	}

	function discardVariant(position: number) {
		state.stagingVariants = state.stagingVariants.filter((_, i) => i !== position);
	}

	function rateVariant(position: number, rating: number) {
		const v = variantAt(position);
		if (v) v.rating = rating;
	}

	function keepVariant(position: number, keep: boolean) {
		const v = variantAt(position);
		if (v) v.markedForKeep = keep;
	}

	function renameVariant(position: number, title: string) {
		const v = variantAt(position);
		if (v) v.title = title;
	}

	/**
	 * Writes the title and rating of every kept, unsaved variant back to the engine, all at
	 * once. Only variants whose write succeeded are marked saved, wherever they stand by then;
	 * a variant without a track id has nothing to write to and counts as saved, without a request.
	 */
	async function saveKeptVariants(): Promise<{ saved: number; failed: number }> {
		const taken = state.stagingVariants.filter((v) => v.markedForKeep && !v.savedToLibrary);
		const outcomes = await Promise.allSettled(
			taken.map((variant) => {
				// Nothing to write to: it counts as saved.
				if (!variant.id) return Promise.resolve();
				const body: Partial<LibraryTrack> = {};
				if (variant.title !== undefined && variant.title !== null) body.title = variant.title;
				if (variant.rating !== undefined && variant.rating !== null) body.rating = variant.rating;
				return engine.updateTrack(variant.id, body);
			})
		);
		let failed = 0;
		outcomes.forEach((outcome, i) => {
			if (outcome.status === 'rejected') {
				failed++;
				console.warn('[studio] Failed to save variant:', outcome.reason);
			} else {
				// The same variant object, wherever it is in the list now (or gone from it).
				taken[i]!.savedToLibrary = true;
			}
		});
		return { saved: taken.length - failed, failed };
	}

	function clearStudio() {
		state.params = defaultGenerationParams();
		state.stagingVariants = [];
		state.generationError = null;
	}

	return defineStore(state, {
		updateParam,
		applyPreset,
		newSong,
		snapshot,
		startGeneration,
		refreshJob,
		cancelJob,
		discardVariant,
		rateVariant,
		keepVariant,
		renameVariant,
		saveKeptVariants,
		clearStudio
	});
}

export type StudioStore = ReturnType<typeof createStudioStore>;

export const studioStore: StudioStore = createStudioStore({ generateMusic, getJob, cancelJob, updateTrack });
