// The studio's state, shared by the studio page and the chat's "Apply to Studio".

import { ApiError, cancelJob, generateMusic, getJob, updateTrack } from '$lib/api/backendClient';
import type { GenerationJob, LibraryTrack } from '$lib/api/types';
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

	function replaceJob(job: GenerationJob, id: string) {
		state.activeJobs = state.activeJobs.map((j) => (j.id === id ? job : j));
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

	async function startGeneration(): Promise<GenerationJob> {
		state.isGenerating = true;
		state.generationError = null;
		try {
			const job = await engine.generateMusic(snapshot());
			state.activeJobs = [job, ...state.activeJobs];
			return job;
		} catch (err) {
			state.generationError = errorMessage(err, 'Generation failed');
			throw err;
		} finally {
			state.isGenerating = false;
		}
	}

	async function refreshJob(jobId: string): Promise<GenerationJob> {
		let job: GenerationJob;
		try {
			job = await engine.getJob(jobId);
		} catch (err) {
			if (!(err instanceof ApiError && err.status === 404)) throw err;
			// The engine has forgotten the job (a restart, say): it ends here instead of
			// staying active for ever.
			const known = state.activeJobs.find((j) => j.id === jobId);
			job = { ...($state.snapshot(known) ?? {}), id: jobId, status: LOST_JOB_STATUS, message: LOST_JOB_MESSAGE };
		}
		replaceJob(job, jobId);
		if (job.status === 'completed') {
			const result = job.result ?? {};
			const tracks = Array.isArray(result.variants) ? result.variants : (result.tracks ?? []);
			if (tracks.length > 0) {
				state.stagingVariants = tracks.map((t) => ({ ...t, markedForKeep: true, savedToLibrary: false }));
			}
		}
		return job;
	}

	async function cancelJob(jobId: string): Promise<GenerationJob> {
		const job = await engine.cancelJob(jobId);
		replaceJob(job, jobId);
		return job;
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
	 * a variant without a track id cannot be written and counts as failed.
	 */
	async function saveKeptVariants(): Promise<{ saved: number; failed: number }> {
		const taken = state.stagingVariants.filter((v) => v.markedForKeep && !v.savedToLibrary);
		const outcomes = await Promise.allSettled(
			taken.map((variant) => {
				if (!variant.id) return Promise.reject(new Error('The variant has no track id'));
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
