import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GenerationJob, LibraryTrack } from '$lib/api/types';

import { cancelJob, generateMusic, getJob, updateTrack } from '$lib/api/backendClient';
import { createStudioStore, type StudioStore } from './studio.svelte';

type Studio = StudioStore;

interface Sent {
	method: string;
	path: string;
	body: unknown;
}

let sent: Sent[];
let answer: (s: Sent) => Response | Promise<Response>;

const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });

/** A studio of its own, speaking to the engine through the real endpoint functions. */
function freshStudio(): Studio {
	return createStudioStore({ generateMusic, getJob, cancelJob, updateTrack });
}

beforeEach(() => {
	sent = [];
	answer = () => json({});
	vi.stubGlobal(
		'fetch',
		vi.fn(async (url: string, init: RequestInit = {}) => {
			const s = { method: init.method ?? 'GET', path: String(url), body: init.body ? JSON.parse(String(init.body)) : undefined };
			sent.push(s);
			return answer(s);
		})
	);
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

/** Puts variants into the store through a completed job, as the studio gets them. */
async function stage(studio: Studio, tracks: LibraryTrack[]) {
	answer = () => json({ id: 'j0', status: 'completed', result: { variants: tracks } });
	await studio.refreshJob('j0');
}

describe('studioStore parameters', () => {
	it('updates, presets, snapshots and resets parameters without sharing objects', async () => {
		const studio = freshStudio();
		studio.updateParam('genre', 'jazz');
		studio.applyPreset({ tempo: 90, mood: 'calm' });
		expect(studio.params).toMatchObject({ genre: 'jazz', tempo: 90, mood: 'calm', duration: 60 });
		const snap = studio.snapshot();
		snap.genre = 'rock';
		snap.extract_stems.push('drums');
		expect(studio.params.genre).toBe('jazz');
		expect(studio.params.extract_stems).toEqual([]);
		studio.newSong();
		expect(studio.params.genre).toBe('');
	});
});

describe('studioStore generation', () => {
	it('startGeneration puts the new job first and sends the wire form', async () => {
		const studio = freshStudio();
		studio.updateParam('generation_mode', 'text');
		let busyDuringRequest = false;
		answer = () => {
			busyDuringRequest = studio.isGenerating;
			return json({ id: `job-${sent.length}`, status: 'queued' });
		};
		await studio.startGeneration();
		await studio.startGeneration();
		expect(busyDuringRequest).toBe(true);
		expect(studio.isGenerating).toBe(false);
		expect(studio.activeJobs.map((j) => j.id)).toEqual(['job-2', 'job-1']);
		expect(sent[0]).toMatchObject({ method: 'POST', path: '/api/v1/studio/generate' });
		expect((sent[0]!.body as { params: { generation_mode: string } }).params.generation_mode).toBe('text2music');
	});

	it('a start while one is being queued sends nothing and gives no job', async () => {
		const studio = freshStudio();
		let release!: () => void;
		// The first request is held; any later one would be answered at once.
		answer = () =>
			sent.length === 1
				? new Promise((resolve) => (release = () => resolve(json({ id: 'job-1', status: 'queued' }))))
				: json({ id: 'job-2', status: 'queued' });
		const first = studio.startGeneration();
		expect(await studio.startGeneration()).toBeUndefined();
		await vi.waitFor(() => expect(sent).toHaveLength(1));
		release();
		expect((await first)?.id).toBe('job-1');
		expect(sent).toHaveLength(1);
		expect(studio.activeJobs.map((j) => j.id)).toEqual(['job-1']);
	});

	// A failure is kept as the page's message and passed on as it came.
	const unexplained = { code: 'offline' };
	it.each([
		{
			name: 'an engine refusal keeps its text',
			res: () => new Response('GPU busy', { status: 503 }),
			error: 'GPU busy',
			thrown: expect.objectContaining({ name: 'ApiError', status: 503, body: 'GPU busy' })
		},
		{ name: 'a failure without a message', res: () => Promise.reject(unexplained), error: 'Generation failed', thrown: unexplained }
	])('startGeneration: $name', async ({ res, error, thrown }) => {
		const studio = freshStudio();
		answer = res;
		await expect(studio.startGeneration()).rejects.toEqual(thrown);
		expect(studio.generationError).toBe(error);
		expect(studio.isGenerating).toBe(false);
		expect(studio.activeJobs).toEqual([]);
	});

	it('refreshJob replaces the job and takes variants, else tracks, of a completed one', async () => {
		const studio = freshStudio();
		answer = () => json({ id: 'j1', status: 'queued' });
		await studio.startGeneration();

		answer = () => json({ id: 'j1', status: 'running', progress: 40 });
		await studio.refreshJob('j1');
		expect(studio.activeJobs).toEqual([{ id: 'j1', status: 'running', progress: 40 }]);

		answer = () => json({ id: 'j1', status: 'completed', result: { tracks: [{ id: 't1' }, { id: 't2' }] } });
		await studio.refreshJob('j1');
		expect(studio.stagingVariants).toEqual([
			{ id: 't1', markedForKeep: true, savedToLibrary: false },
			{ id: 't2', markedForKeep: true, savedToLibrary: false }
		]);

		// An empty variants list wins over tracks: no new results.
		answer = () => json({ id: 'j1', status: 'completed', result: { variants: [], tracks: [{ id: 't3' }] } });
		await studio.refreshJob('j1');
		expect(studio.stagingVariants.map((v) => v.id)).toEqual(['t1', 't2']);

		// New results replace the old list whole, marks included.
		studio.keepVariant(0, false);
		answer = () => json({ id: 'j1', status: 'completed', result: { variants: [{ id: 't4' }] } });
		await studio.refreshJob('j1');
		expect(studio.stagingVariants).toEqual([{ id: 't4', markedForKeep: true, savedToLibrary: false }]);
	});

	it('a job the engine no longer knows ends with a message; other failures change nothing', async () => {
		const studio = freshStudio();
		answer = () => json({ id: 'j1', status: 'running', progress: 10 });
		await studio.startGeneration();
		answer = () => new Response('boom', { status: 500 });
		await expect(studio.refreshJob('j1')).rejects.toMatchObject({ status: 500 });
		expect(studio.activeJobs[0]).toMatchObject({ status: 'running' });

		answer = () => new Response('{"detail":"Job not found"}', { status: 404 });
		const job: GenerationJob = await studio.refreshJob('j1');
		expect(job).toMatchObject({ id: 'j1', status: 'lost', message: 'The engine no longer knows this job', progress: 10 });
		expect(studio.activeJobs).toEqual([job]);
	});

	it('cancelJob replaces the entry with the answer; clearStudio keeps jobs', async () => {
		const studio = freshStudio();
		answer = () => json({ id: 'j1', status: 'queued' });
		await studio.startGeneration();
		await stage(studio, [{ id: 't1' }]);
		studio.updateParam('genre', 'rock');
		answer = () => json({ id: 'j1', status: 'cancelled' });
		await studio.cancelJob('j1');
		expect(sent.at(-1)).toMatchObject({ method: 'POST', path: '/api/v1/studio/jobs/j1/cancel' });
		expect(studio.activeJobs[0]).toEqual({ id: 'j1', status: 'cancelled' });
		studio.clearStudio();
		expect(studio.activeJobs).toHaveLength(1);
		expect(studio.stagingVariants).toEqual([]);
		expect(studio.params.genre).toBe('');
	});
});

describe('a poll in flight when Cancel is answered', () => {
	it.each([
		['answered', () => json({ id: 'j1', status: 'running', progress: 35 })],
		['failed as unknown', () => new Response('{"detail":"Job not found"}', { status: 404 })]
	])('is stale once the cancel is answered: %s, it changes nothing', async (_, late) => {
		const studio = freshStudio();
		answer = () => json({ id: 'j1', status: 'queued' });
		await studio.startGeneration();
		let releasePoll: () => void = () => {};
		answer = () => new Promise((resolve) => (releasePoll = () => resolve(late())));
		const poll = studio.refreshJob('j1');
		await vi.waitFor(() => expect(sent.at(-1)?.path).toBe('/api/v1/studio/jobs/j1'));
		answer = () => json({ id: 'j1', status: 'cancelled' });
		await studio.cancelJob('j1');
		releasePoll();
		await expect(poll).resolves.toEqual({ id: 'j1', status: 'cancelled' });
		expect(studio.activeJobs).toEqual([{ id: 'j1', status: 'cancelled' }]);

		// A poll sent after the cancel's answer is the engine's word again.
		answer = () => json({ id: 'j1', status: 'failed' });
		await studio.refreshJob('j1');
		expect(studio.activeJobs).toEqual([{ id: 'j1', status: 'failed' }]);
	});

	it('a cancel that failed leaves the poll in flight its say', async () => {
		const studio = freshStudio();
		answer = () => json({ id: 'j1', status: 'queued' });
		await studio.startGeneration();
		let releasePoll: () => void = () => {};
		answer = () => new Promise((resolve) => (releasePoll = () => resolve(json({ id: 'j1', status: 'running', progress: 35 }))));
		const poll = studio.refreshJob('j1');
		await vi.waitFor(() => expect(sent.at(-1)?.path).toBe('/api/v1/studio/jobs/j1'));
		answer = () => new Response('busy', { status: 503 });
		await expect(studio.cancelJob('j1')).rejects.toMatchObject({ status: 503 });
		releasePoll();
		await poll;
		expect(studio.activeJobs).toEqual([{ id: 'j1', status: 'running', progress: 35 }]);
	});
});

describe('saveKeptVariants', () => {
	it('sends nothing and answers zero counts when nothing is kept', async () => {
		const studio = freshStudio();
		await stage(studio, [{ id: 'a' }]);
		studio.keepVariant(0, false);
		sent = [];
		await expect(studio.saveKeptVariants()).resolves.toEqual({ saved: 0, failed: 0 });
		expect(sent).toEqual([]);
	});

	it('counts partial failures right while the list changes under it', async () => {
		const studio = freshStudio();
		await stage(studio, [
			{ id: 'a', title: 'A' },
			{ id: 'b', title: 'B', rating: 2 },
			{ title: 'no id' },
			{ id: 'd', title: 'D' },
			{ id: 'e', title: 'E' }
		]);
		studio.keepVariant(3, false);
		studio.rateVariant(0, 5);
		vi.spyOn(console, 'warn').mockImplementation(() => {});
		sent = [];
		const gates: (() => void)[] = [];
		answer = (s) =>
			new Promise((resolve) => {
				gates.push(() => resolve(s.path.endsWith('/b') ? new Response('disk full', { status: 500 }) : json({})));
			});
		const saving = studio.saveKeptVariants();
		await vi.waitFor(() => expect(gates).toHaveLength(3));
		// While the writes are under way the list changes: "a" is discarded, "e" renamed.
		studio.discardVariant(0);
		studio.renameVariant(3, 'E renamed');
		gates.forEach((open) => open());
		// The variant without an id counts as saved, with no request.
		await expect(saving).resolves.toEqual({ saved: 3, failed: 1 });

		expect(sent.map((s) => [s.method, s.path, s.body])).toEqual([
			['PUT', '/api/v1/studio/tracks/a', { title: 'A', rating: 5 }],
			['PUT', '/api/v1/studio/tracks/b', { title: 'B', rating: 2 }],
			['PUT', '/api/v1/studio/tracks/e', { title: 'E' }]
		]);
		expect(studio.stagingVariants.map((v) => [v.title, v.savedToLibrary])).toEqual([
			['B', false],
			['no id', true],
			['D', false],
			['E renamed', true]
		]);
		expect(console.warn).toHaveBeenCalledTimes(1);
		expect(vi.mocked(console.warn).mock.calls[0]![0]).toBe('[studio] Failed to save variant:');

		// A second save retries only what failed.
		answer = () => json({});
		sent = [];
		await expect(studio.saveKeptVariants()).resolves.toEqual({ saved: 1, failed: 0 });
		expect(sent.map((s) => s.path)).toEqual(['/api/v1/studio/tracks/b']);
	});
});

describe('odd engine answers', () => {
	const queued = { id: 'j1', status: 'queued', progress: 0.25 };
	const noBody = () => new Response(null, { status: 204 });

	/** A studio with job j1 queued, through Generate. */
	async function withQueuedJob() {
		const studio = freshStudio();
		answer = () => json(queued);
		await studio.startGeneration();
		return studio;
	}

	it.each([
		['Cancel answered 204', (s: Studio) => s.cancelJob('j1'), noBody],
		['Cancel answered null', (s: Studio) => s.cancelJob('j1'), () => json(null)],
		['a poll answered null', (s: Studio) => s.refreshJob('j1'), () => json(null)],
		['a poll answered a list', (s: Studio) => s.refreshJob('j1'), () => json([queued])],
		['a poll answered a text', (s: Studio) => s.refreshJob('j1'), () => json('running')]
	])('%s: the job keeps its last known state, and the next poll decides', async (_, act, odd) => {
		const studio = await withQueuedJob();
		answer = odd;
		const job = await act(studio);
		expect(job).toEqual(queued);
		expect(studio.activeJobs).toEqual([queued]);
		answer = () => json({ id: 'j1', status: 'running', progress: 0.5 });
		await studio.refreshJob('j1');
		expect(studio.activeJobs).toEqual([{ id: 'j1', status: 'running', progress: 0.5 }]);
	});

	it('a poll answered without an id keeps the job under its own id', async () => {
		const studio = await withQueuedJob();
		answer = () => json({ status: 'running' });
		await studio.refreshJob('j1');
		expect(studio.activeJobs).toEqual([{ id: 'j1', status: 'running' }]);
	});

	it.each([
		['null', () => json(null)],
		['204', noBody],
		['an object without an id', () => json({ status: 'queued' })],
		['a list', () => json([queued])]
	])('Generate answered with %s: no job is stored, the failure names it, and Generate works again', async (_, odd) => {
		const studio = freshStudio();
		answer = odd;
		await expect(studio.startGeneration()).rejects.toThrow('The engine answered without a job');
		expect(studio.activeJobs).toEqual([]);
		expect(studio.isGenerating).toBe(false);
		expect(studio.generationError).toBe('The engine answered without a job');
		answer = () => json(queued);
		await studio.startGeneration();
		expect(studio.activeJobs).toEqual([queued]);
	});

	it('Generate answered with a number id: the job is followed under that id as text', async () => {
		const studio = freshStudio();
		answer = () => json({ id: 7, status: 'queued' });
		const job = await studio.startGeneration();
		expect(job).toEqual({ id: '7', status: 'queued' });
		expect(studio.generationError).toBeNull();
		answer = () => json({ id: 7, status: 'completed', result: { variants: [null, { id: 70, title: 'V' }] } });
		await studio.refreshJob('7');
		expect(sent.at(-1)?.path).toMatch(/\/jobs\/7$/);
		expect(studio.activeJobs).toEqual([{ id: '7', status: 'completed', result: { variants: [{ id: '70', title: 'V' }] } }]);
		expect(studio.stagingVariants.map((v) => v.id)).toEqual(['70']);
	});
});
