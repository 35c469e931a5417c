import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '$lib/api/backendClient';
import type { LibraryTrack } from '$lib/api/types';
import { createLibraryPage, type LibraryDeps, type LibraryEngine } from './libraryPage.svelte';

const track = (i: number): LibraryTrack => ({ id: `t-${i}`, title: `Track ${i}` });
const tracksOf = (from: number, n: number) => Array.from({ length: n }, (_, k) => track(from + k));

/** An engine answering from `all`, paged as the page asks; every call recorded. */
function fakeEngine(all: LibraryTrack[]) {
	const calls: { fn: string; args: unknown[] }[] = [];
	const record =
		<T>(fn: string, impl: (...args: never[]) => T) =>
		(...args: unknown[]) => {
			calls.push({ fn, args });
			return (impl as (...a: unknown[]) => T)(...args);
		};
	const engine = {
		listTracks: record('listTracks', async (f: { offset: number; limit: number }) => ({
			tracks: all.slice(f.offset, f.offset + f.limit),
			total: all.length
		})),
		listGenres: record('listGenres', async () => [{ genre: 'pop', track_count: 1 }]),
		listArtists: record('listArtists', async () => [{ artist: 'Ada', track_count: 1 }]),
		rateTrack: record('rateTrack', async (id: string, rating: number) => ({ id, rating })),
		batchDeleteTracks: record('batchDeleteTracks', async (ids: (string | number)[]) => {
			all = all.filter((t) => !ids.includes(t.id!));
			return { count: ids.length };
		}),
		batchUpdateTracks: record('batchUpdateTracks', async (ids: string[]) => ({ updated_count: ids.length })),
		importTrack: record('importTrack', async () => ({})),
		updateTrack: record('updateTrack', async (id: string, changes: object) => ({ id, ...changes })),
		deleteTrack: record('deleteTrack', async (id: string) => {
			all = all.filter((t) => t.id !== id);
		}),
		exportTrack: record('exportTrack', async () => ({ download_url: '/api/v1/studio/exports/1', filename: 'x.mp3' })),
		createVariation: record('createVariation', async () => ({}))
	} as unknown as LibraryEngine;
	return { engine, calls, of: (fn: string) => calls.filter((c) => c.fn === fn).map((c) => c.args) };
}

type Page = ReturnType<typeof createLibraryPage>;

function makePage(all: LibraryTrack[], overrides: Partial<LibraryDeps> = {}) {
	const fake = fakeEngine(all);
	const deps: LibraryDeps = {
		engine: fake.engine,
		player: { loadTrack: vi.fn(), loadQueue: vi.fn() },
		confirm: vi.fn(async () => true),
		download: vi.fn(async () => {}),
		...overrides
	};
	const page = createLibraryPage(deps);
	return { page, deps, ...fake };
}

/** Lets pending promises settle (fake timers leave microtasks alone). */
const settle = async () => {
	for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** The page opened, `id` selected and the batch edit open with `field` typed in. */
async function batchEditOf(page: ReturnType<typeof makePage>['page'], id: string, field: 'genre' | 'artist', value: string) {
	page.open();
	await settle();
	page.toggleSelectionMode();
	page.toggleSelect(id);
	page.openBatchEdit();
	page.setBatchField(field, value);
}

describe('the reload decision', () => {
	it('opening loads page 1 at once, with the facets', async () => {
		const { page, of } = makePage(tracksOf(1, 3));
		expect(page.loading).toBe(true);
		page.open();
		await settle();
		expect(of('listTracks')).toEqual([[{ sort_by: 'created_at', sort_order: 'desc', limit: 24, offset: 0 }]]);
		expect(of('listGenres')).toHaveLength(1);
		expect(page.tracks).toHaveLength(3);
		expect(page.genres).toEqual([{ genre: 'pop', track_count: 1 }]);
		expect(page.loading).toBe(false);
	});

	it('a new search waits 300 ms, a newer one restarts the wait; clearing loads at once', async () => {
		const { page, of } = makePage(tracksOf(1, 3));
		page.open();
		await settle();
		page.setQuery('ro');
		vi.advanceTimersByTime(200);
		page.setQuery('rock');
		vi.advanceTimersByTime(299);
		expect(of('listTracks')).toHaveLength(1);
		vi.advanceTimersByTime(1);
		await settle();
		expect(of('listTracks').slice(1)).toEqual([[expect.objectContaining({ search: 'rock', offset: 0 })]]);
		page.setQuery('');
		expect(of('listTracks')).toHaveLength(3);
		expect(of('listTracks')[2]![0]).not.toHaveProperty('search');
	});

	it('a change to no effect decides nothing; the view never reloads', async () => {
		const { page, of } = makePage(tracksOf(1, 3));
		page.open();
		await settle();
		page.setGenre('');
		page.setSortOrder('desc');
		page.setView('list');
		vi.advanceTimersByTime(1000);
		expect(of('listTracks')).toHaveLength(1);
		expect(page.view).toBe('list');
	});

	it('the sort direction keeps the page; the sort field and filters go back to page 1', async () => {
		const { page, of } = makePage(tracksOf(1, 80));
		page.open();
		await settle();
		page.setPage(3);
		page.setSortOrder('asc');
		page.setSortBy('title');
		await settle();
		expect(of('listTracks').map(([f]) => [(f as { offset: number }).offset, (f as { sort_order: string }).sort_order])).toEqual([
			[0, 'desc'],
			[48, 'desc'],
			[48, 'asc'],
			[0, 'asc']
		]);
		expect(page.currentPage).toBe(1);
	});
});

describe('loads', () => {
	it('of overlapping loads only the latest answer is shown', async () => {
		const { page, engine } = makePage([]);
		const answers: ((v: { tracks: LibraryTrack[]; total: number }) => void)[] = [];
		engine.listTracks = vi.fn(() => new Promise((resolve) => answers.push(resolve))) as never;
		page.open();
		page.setPage(2);
		page.setPage(3);
		answers[2]!({ tracks: [track(3)], total: 60 });
		await settle();
		answers[1]!({ tracks: [track(2)], total: 60 });
		answers[0]!({ tracks: [track(1)], total: 60 });
		await settle();
		expect(page.tracks).toEqual([track(3)]);
		expect(page.currentPage).toBe(3);
		expect(page.loading).toBe(false);
	});

	it('a failed load keeps the tracks, count and the page shown, with the error toast', async () => {
		const { page, engine } = makePage(tracksOf(1, 30));
		page.open();
		await settle();
		engine.listTracks = vi.fn(async () => {
			throw new ApiError(503, 'engine busy', '/x');
		}) as never;
		page.setPage(2);
		await settle();
		expect(page.toast).toEqual({ message: 'Failed to load tracks: engine busy', type: 'error' });
		expect(page.currentPage).toBe(1);
		expect(page.tracks).toHaveLength(24);
		expect(page.totalCount).toBe(30);
		engine.listTracks = vi.fn(async () => {
			throw new Error('');
		}) as never;
		page.setPage(2);
		await settle();
		expect(page.toast?.message).toBe('Failed to load tracks: Unknown error');
	});

	it('a page beyond the last steps back to the last page', async () => {
		const { page, of } = makePage(tracksOf(1, 25));
		page.open();
		await settle();
		page.setPage(2);
		await settle();
		page.toggleSelectionMode();
		page.selectAll();
		await page.batchDelete();
		await settle();
		expect(page.currentPage).toBe(1);
		expect(page.tracks).toHaveLength(24);
		expect(of('listTracks').map(([f]) => (f as { offset: number }).offset)).toEqual([0, 24, 24, 0]);
		expect(page.toast?.message).toBe('1 track(s) deleted');
		expect(page.selectionMode).toBe(false);
	});

	it('deleting the shown track, the last of its page, steps back too', async () => {
		const { page, of } = makePage(tracksOf(1, 25));
		page.open();
		await settle();
		page.setPage(2);
		await settle();
		page.openTrack(page.tracks[0]!);
		await page.deleteShown();
		await settle();
		expect(page.selectedTrack).toBeNull();
		expect(page.currentPage).toBe(1);
		expect(page.tracks).toHaveLength(24);
		expect(of('listTracks').map(([f]) => (f as { offset: number }).offset)).toEqual([0, 24, 0]);
	});
});

describe('selection and batch actions', () => {
	it('select all takes the ids of the page shown; toggles append and remove', async () => {
		const { page } = makePage(tracksOf(1, 30));
		page.open();
		await settle();
		page.toggleSelectionMode();
		page.toggleSelect('t-3');
		page.toggleSelect('t-1');
		expect(page.selectedIds).toEqual(['t-3', 't-1']);
		page.setPage(2);
		await settle();
		expect(page.selectedIds).toEqual(['t-3', 't-1']);
		page.selectAll();
		expect(page.selectedIds).toEqual(tracksOf(25, 6).map((t) => t.id));
		page.toggleSelect('t-25');
		expect(page.selectedIds).not.toContain('t-25');
		page.toggleSelectionMode();
		expect(page.selectedIds).toEqual([]);
	});

	it('"No" to the batch delete sends nothing and keeps the selection', async () => {
		const { page, of, deps } = makePage(tracksOf(1, 3), { confirm: vi.fn(async () => false) });
		page.open();
		await settle();
		page.toggleSelectionMode();
		page.selectAll();
		await page.batchDelete();
		expect(deps.confirm).toHaveBeenCalledWith(expect.objectContaining({ message: 'Delete 3 track(s)? This cannot be undone.' }));
		expect(of('batchDeleteTracks')).toEqual([]);
		expect(page.selectedIds).toHaveLength(3);
		expect(page.selectionMode).toBe(true);
	});

	it('batch edit: nothing but spaces is refused; otherwise trimmed fields, then everything resets', async () => {
		const { page, of } = makePage(tracksOf(1, 3));
		page.open();
		await settle();
		page.toggleSelectionMode();
		page.toggleSelect('t-2');
		page.openBatchEdit();
		page.setBatchField('genre', '   ');
		await page.applyBatchEdit();
		expect(page.toast).toEqual({ message: 'No fields to update', type: 'error' });
		expect(page.batchEditOpen).toBe(true);
		expect(of('batchUpdateTracks')).toEqual([]);
		page.setBatchField('mood', ' dark ');
		await page.applyBatchEdit();
		expect(of('batchUpdateTracks')).toEqual([[['t-2'], { mood: 'dark' }]]);
		expect(page.toast?.message).toBe('1 track(s) updated');
		expect(page.batchEditOpen).toBe(false);
		expect(page.batchEditFields).toEqual({ genre: '', artist: '', album: '', mood: '' });
		expect(page.selectionMode).toBe(false);
	});

	it('a second Apply while the batch update runs sends nothing', async () => {
		const { page, engine } = makePage(tracksOf(1, 3));
		const held: (() => void)[] = [];
		const calls: unknown[] = [];
		engine.batchUpdateTracks = vi.fn(async (ids: string[]) => {
			calls.push(ids);
			await new Promise<void>((resolve) => held.push(resolve));
			return { updated_count: ids.length };
		}) as never;
		await batchEditOf(page, 't-1', 'genre', 'jazz');
		const first = page.applyBatchEdit();
		const second = page.applyBatchEdit();
		await settle();
		expect(calls).toHaveLength(1);
		held.forEach((release) => release());
		await Promise.all([first, second]);
		expect(page.toast?.message).toBe('1 track(s) updated');
		expect(page.batchEditOpen).toBe(false);
	});

	it('a failed batch update keeps the dialog, its fields and the selection', async () => {
		const { page, engine } = makePage(tracksOf(1, 3));
		engine.batchUpdateTracks = vi.fn(async () => {
			throw new Error('boom');
		}) as never;
		await batchEditOf(page, 't-1', 'artist', 'Ada');
		await page.applyBatchEdit();
		expect(page.toast?.message).toBe('Batch update failed');
		expect(page.batchEditOpen).toBe(true);
		expect(page.batchEditFields.artist).toBe('Ada');
		expect(page.selectedIds).toEqual(['t-1']);
	});

	// The engine reports the change as made: it is made, whatever count the answer names. The
	// toast counts the ids sent when the answer names no whole count.
	const batchAnswers: [string, unknown, number][] = [
		['204', undefined, 3],
		['{}', {}, 3],
		['null', null, 3],
		['a list', [1], 3],
		['a count that is no number', { count: 'many', updated_count: 'many' }, 3],
		['a count that is no whole number', { count: 2.5, updated_count: -1 }, 3],
		['a count as text', { count: '2', updated_count: '2' }, 2]
	];

	it.each(batchAnswers)('a batch delete answered with %s is done: the tracks are gone, the selection ends', async (_, answer, n) => {
		const { page, engine, of } = makePage(tracksOf(1, 5));
		const deleteAll = engine.batchDeleteTracks;
		engine.batchDeleteTracks = vi.fn(async (ids: string[]) => {
			await deleteAll(ids);
			return answer;
		}) as never;
		page.open();
		await settle();
		page.toggleSelectionMode();
		for (const id of ['t-1', 't-3', 't-5']) page.toggleSelect(id);
		await page.batchDelete();
		await settle();
		expect(page.toast).toEqual({ message: `${n} track(s) deleted`, type: 'success' });
		expect(page.selectedIds).toEqual([]);
		expect(page.selectionMode).toBe(false);
		expect(page.tracks.map((t) => t.id)).toEqual(['t-2', 't-4']);
		expect(page.totalCount).toBe(2);
		expect(of('listTracks')).toHaveLength(2);
		expect(of('listGenres')).toHaveLength(2);
		expect(of('listArtists')).toHaveLength(2);
		expect(engine.batchDeleteTracks).toHaveBeenCalledWith(['t-1', 't-3', 't-5']);
	});

	it.each(batchAnswers)('a batch update answered with %s is done: the dialog closes empty, the list is read again', async (_, answer, n) => {
		const { page, engine, of } = makePage(tracksOf(1, 3));
		engine.batchUpdateTracks = vi.fn(async () => answer) as never;
		page.open();
		await settle();
		page.toggleSelectionMode();
		for (const id of ['t-1', 't-2', 't-3']) page.toggleSelect(id);
		page.openBatchEdit();
		for (const field of ['genre', 'artist', 'album', 'mood'] as const) page.setBatchField(field, 'x');
		await page.applyBatchEdit();
		await settle();
		expect(page.toast).toEqual({ message: `${n} track(s) updated`, type: 'success' });
		expect(page.batchEditOpen).toBe(false);
		expect(page.batchEditFields).toEqual({ genre: '', artist: '', album: '', mood: '' });
		expect(page.selectedIds).toEqual([]);
		expect(page.selectionMode).toBe(false);
		expect(of('listTracks')).toHaveLength(2);
		expect(of('listGenres')).toHaveLength(2);
	});

	it('Escape closes the batch dialog (fields kept), then the variation dialog, then the drawer', async () => {
		const { page } = makePage(tracksOf(1, 3));
		page.open();
		await settle();
		page.openBatchEdit();
		page.setBatchField('album', 'A');
		page.openTrack(page.tracks[0]!);
		expect(page.escape()).toBe(true);
		expect(page.batchEditOpen).toBe(false);
		expect(page.batchEditFields.album).toBe('A');
		expect(page.selectedTrack?.id).toBe('t-1');
		page.startVariation();
		expect(page.selectedTrack).toBeNull();
		expect(page.escape()).toBe(true);
		expect(page.variationTrack).toBeNull();
		expect(page.escape()).toBe(false);
	});
});

describe('rating, import and the drawer\u2019s actions', () => {
	it('a rating merges into the list and the drawer; a failure leaves both', async () => {
		const { page, engine } = makePage(tracksOf(1, 3));
		page.open();
		await settle();
		page.openTrack(page.tracks[1]!);
		await page.rate('t-2', 5);
		expect(page.tracks[1]!.rating).toBe(5);
		expect(page.selectedTrack?.rating).toBe(5);
		engine.rateTrack = vi.fn(async () => {
			throw new Error('x');
		}) as never;
		await page.rate('t-2', 1);
		expect(page.toast).toEqual({ message: 'Failed to rate track', type: 'error' });
		expect(page.tracks[1]!.rating).toBe(5);
	});

	it.each([
		['a refusal with text', new ApiError(415, 'Unsupported audio format', '/x'), 'Import failed: Unsupported audio format'],
		['a failure with no message', new Error(''), 'Import failed: Unknown error']
	])('import: %s', async (_name, failure, message) => {
		const { page, engine } = makePage([]);
		engine.importTrack = vi.fn(async () => {
			throw failure;
		}) as never;
		await page.importFile(new File(['x'], 'a.wav'));
		expect(page.toast).toEqual({ message, type: 'error' });
		expect(page.importing).toBe(false);
	});

	it('a failed save answers false and says so; a good one merges the answer', async () => {
		const { page, engine } = makePage(tracksOf(1, 3));
		page.open();
		await settle();
		page.openTrack(page.tracks[0]!);
		expect(await page.saveTrack({ title: 'New' })).toBe(true);
		expect(page.tracks[0]!.title).toBe('New');
		expect(page.selectedTrack?.title).toBe('New');
		expect(page.toast?.message).toBe('Track updated');
		engine.updateTrack = vi.fn(async () => {
			throw new Error('x');
		}) as never;
		expect(await page.saveTrack({ title: 'Newer' })).toBe(false);
		expect(page.toast).toEqual({ message: 'Failed to update track', type: 'error' });
		expect(page.selectedTrack?.title).toBe('New');
	});

	it('export: fixed options, a plain file name, the format in capitals; failures named', async () => {
		const download = vi.fn(async () => {});
		const { page, engine } = makePage(tracksOf(1, 1), { download });
		page.open();
		await settle();
		page.openTrack(page.tracks[0]!);
		engine.exportTrack = vi.fn(async () => ({
			download_url: '/api/v1/studio/exports/9',
			filename: '../../.bashrc\n'
		})) as never;
		await page.exportShown('wav');
		expect(engine.exportTrack).toHaveBeenCalledWith('t-1', { format: 'wav', bitrate: '192k', sample_rate: 44100 });
		expect(download).toHaveBeenCalledWith('/api/v1/studio/exports/9', 'bashrc');
		expect(page.toast?.message).toBe('Exported as WAV');

		download.mockRejectedValueOnce(new Error('Download failed'));
		await page.exportShown('mp3');
		expect(page.toast).toEqual({ message: 'Export failed: Download failed', type: 'error' });

		engine.exportTrack = vi.fn(async () => ({ download_url: '//evil.example/x', filename: 'x.mp3' })) as never;
		await page.exportShown('mp3');
		expect(page.toast?.message).toMatch(/^Export failed: Not an engine path/);
		expect(download).toHaveBeenCalledTimes(2);
	});

	it('variation: the body from the track; success closes, failure keeps the dialog', async () => {
		const { page, engine, of } = makePage([{ id: 'v', title: 'V', bpm: 90 }]);
		page.open();
		await settle();
		page.openTrack(page.tracks[0]!);
		page.startVariation();
		await page.generateVariation();
		expect(of('createVariation')).toEqual([['v', { target_genre: 'pop', bpm: 90 }]]);
		expect(page.toast?.message).toBe('Variation queued - check Studio for progress');
		expect(page.variationTrack).toBeNull();
		page.openTrack(page.tracks[0]!);
		page.startVariation();
		engine.createVariation = vi.fn(async () => {
			throw new ApiError(500, 'GPU busy', '/x');
		}) as never;
		await page.generateVariation();
		expect(page.toast).toEqual({ message: 'Variation failed: GPU busy', type: 'error' });
		expect(page.variationTrack?.id).toBe('v');
	});

	it('a toast goes 4 s after it was shown; a new one restarts the time', async () => {
		const { page } = makePage([]);
		page.showToast('one');
		vi.advanceTimersByTime(3000);
		page.showToast('two', 'error');
		vi.advanceTimersByTime(3999);
		expect(page.toast).toEqual({ message: 'two', type: 'error' });
		vi.advanceTimersByTime(1);
		expect(page.toast).toBeNull();
	});

	it('after the page is left, a late answer changes nothing and no delayed load runs', async () => {
		const { page, of } = makePage(tracksOf(1, 3));
		page.open();
		page.setQuery('x');
		page.close();
		await settle();
		vi.advanceTimersByTime(1000);
		expect(page.tracks).toEqual([]);
		expect(of('listTracks')).toHaveLength(1);
	});
});

describe('odd answers of the engine', () => {
	it('a number id, a null entry and null facets: the records are shown, and the number id is sent as its text', async () => {
		const { page, engine, of } = makePage([]);
		engine.listTracks = vi.fn(async () => ({ tracks: [{ id: 42, title: 'Answer' }, null, 'x'], total: 2 }));
		engine.listGenres = vi.fn(async () => [null, { genre: 'pop', track_count: 1 }]);
		engine.listArtists = vi.fn(async () => ({ artists: [] }));
		page.open();
		await settle();
		expect(page.tracks.map((t) => t.id)).toEqual(['42']);
		expect(page.genres.map((g) => g.genre)).toEqual(['pop']);
		expect(page.artists).toEqual([]);
		page.toggleSelectionMode();
		page.selectAll();
		expect(page.selectedIds).toEqual(['42']);
		await page.batchDelete();
		expect(of('batchDeleteTracks')).toEqual([[['42']]]);
		page.openTrack(page.tracks[0]!);
		await page.saveTrack({ title: 'New' });
		expect(of('updateTrack')).toEqual([['42', { title: 'New' }]]);
		expect(page.tracks[0]!.title).toBe('New');
	});

	// Calls that change the engine and read nothing back: a 204 is their success.
	it.each([
		{ call: 'importTrack', act: (page: Page) => page.importFile(new File(['x'], 'a.wav')), toast: 'Audio imported to library' },
		{ call: 'deleteTrack', act: (page: Page) => page.deleteShown(), toast: 'Track deleted' },
		{
			call: 'createVariation',
			act: (page: Page) => (page.startVariation(), page.generateVariation()),
			toast: 'Variation queued - check Studio for progress'
		}
	] as const)('$call answered 204 shows "$toast"', async ({ call, act, toast }) => {
		const { page, engine } = makePage(tracksOf(1, 2));
		engine[call] = vi.fn(async () => undefined) as never;
		page.open();
		await settle();
		page.openTrack(page.tracks[0]!);
		await act(page);
		expect(page.toast).toEqual({ message: toast, type: 'success' });
	});

	// A rating and a save echo what the page sent: the answer's readable fields win, every other
	// field keeps the value sent (as after a 204), and an answer naming another track is not
	// merged: the track keeps its id, so its next change goes to it.
	const echoes = [
		{ name: '204', answer: undefined, rated: { rating: 4 }, saved: { title: 'New' } },
		{ name: '{}', answer: {}, rated: { rating: 4 }, saved: { title: 'New' } },
		{ name: 'null', answer: null, rated: { rating: 4 }, saved: { title: 'New' } },
		{ name: 'a list', answer: [{ title: 'Listed' }], rated: { rating: 4 }, saved: { title: 'New' } },
		{ name: 'a text', answer: 'ok', rated: { rating: 4 }, saved: { title: 'New' } },
		{ name: 'the record', answer: { id: 42, title: 'Saved', rating: 5 }, rated: { title: 'Saved', rating: 5 }, saved: { title: 'Saved', rating: 5 } },
		{ name: 'another track', answer: { id: 't-2', title: 'Other', rating: 1 }, rated: { rating: 4 }, saved: { title: 'New' } },
		{
			name: 'a record with unreadable fields',
			answer: { title: 7, rating: 'NaN', tags: [null, 'a'] },
			rated: { rating: 4, tags: ['a'] },
			saved: { title: 'New', tags: ['a'] }
		}
	];
	it.each(echoes)('a rating answered with $name', async ({ answer, rated }) => {
		const { page, engine } = makePage([{ id: '42', title: 'Old' }]);
		engine.rateTrack = vi.fn(async () => answer as never);
		page.open();
		await settle();
		page.openTrack(page.tracks[0]!);
		await page.rate('42', 4);
		expect(page.tracks).toEqual([{ id: '42', title: 'Old', ...rated }]);
		expect(page.selectedTrack).toEqual({ id: '42', title: 'Old', ...rated });
		expect(page.toast).toBeNull();
		await page.rate(page.tracks[0]!.id, 2);
		expect(engine.rateTrack).toHaveBeenLastCalledWith('42', 2);
	});

	it.each(echoes)('Save Changes answered with $name', async ({ answer, saved }) => {
		const { page, engine, of } = makePage([{ id: '42', title: 'Old' }]);
		engine.updateTrack = vi.fn(async () => answer as never);
		page.open();
		await settle();
		page.openTrack(page.tracks[0]!);
		expect(await page.saveTrack({ title: 'New' })).toBe(true);
		const old: LibraryTrack = { id: '42', title: 'Old' };
		expect(page.tracks).toEqual([{ ...old, ...saved }]);
		expect(page.selectedTrack).toEqual({ ...old, ...saved });
		expect(page.toast?.message).toBe('Track updated');
		await page.saveTrack({ album: 'A' });
		expect(engine.updateTrack).toHaveBeenLastCalledWith('42', { album: 'A' });
		await page.deleteShown();
		expect(of('deleteTrack')).toEqual([['42']]);
	});
});
