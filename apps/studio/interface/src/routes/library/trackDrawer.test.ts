import { describe, expect, it, vi } from 'vitest';
import type { LibraryTrack, TrackCredit } from '$lib/api/types';
import { createTrackDrawer, type TrackDrawerEngine } from './trackDrawer.svelte';

const ADA: TrackCredit = { name: 'Ada', role: 'producer' };
const BO: TrackCredit = { name: 'Bo', role: 'lyricist' };

/**
 * A drawer over a page's record of one track, as the Library page keeps it: what the drawer
 * changes and the answers of the page's own requests (a rating) replace the record, and the
 * drawer follows each new record. Credits saves wait until the test answers them.
 */
function drawerOver(track: LibraryTrack) {
	let record = track;
	const saves: { credits: TrackCredit[]; answer: () => void; fail: (err: Error) => void }[] = [];
	const engine = {
		updateCredits: vi.fn(
			(_id: string, credits: TrackCredit[]) =>
				new Promise<void>((resolve, reject) => saves.push({ credits, answer: () => resolve(), fail: reject }))
		)
	} as unknown as TrackDrawerEngine;
	const replace = (fields: Partial<LibraryTrack>) => {
		record = { ...record, ...fields };
		drawer.follow(record);
	};
	const drawer = createTrackDrawer({
		engine,
		confirm: async () => true,
		track: () => record,
		save: async () => true,
		remove: () => {},
		exportAs: () => {},
		change: (_id, fields) => replace(fields)
	});
	drawer.follow(record);
	return { drawer, saves, replace, record: () => record, engine: engine as unknown as Record<string, unknown> };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the drawer\u2019s credits', () => {
	it.each([
		['the rating answers while the save is under way', true],
		['the rating answers after the save', false]
	])('a credit added during a slow save stays when %s', async (_, ratingFirst) => {
		const { drawer, saves, replace, record } = drawerOver({ id: 't1', title: 'T', credits: [ADA] });
		const { credits } = drawer;
		credits.add();
		credits.setName(1, 'Bo');
		credits.setRole(1, 'lyricist');
		expect(saves.map((s) => s.credits)).toEqual([[ADA, BO]]);
		// The rating's answer was read before the credits reached the engine.
		const rated = { rating: 4, credits: [ADA] };
		if (ratingFirst) replace(rated);
		saves[0]!.answer();
		await settle();
		if (!ratingFirst) replace(rated);
		expect(credits.rows).toEqual([ADA, BO]);
		expect(record()).toMatchObject({ rating: 4, credits: [ADA, BO] });
		// The next save keeps Bo.
		void credits.save();
		expect(saves[1]!.credits).toEqual([ADA, BO]);
	});

	it('saves go out one after the other, in the order made, and the engine ends with the last list', async () => {
		const { drawer, saves, record } = drawerOver({ id: 't1', credits: [] });
		const { credits } = drawer;
		const alice = { name: 'Alice', role: 'producer' };
		const bob = { name: 'Bob', role: 'mixing' };
		credits.add();
		credits.setName(0, 'Alice');
		void credits.save();
		credits.add();
		credits.setName(1, 'Bob');
		credits.setRole(1, 'mixing');
		// The second list waits for the first save's answer.
		await settle();
		expect(saves.map((s) => s.credits)).toEqual([[alice]]);
		saves[0]!.answer();
		await settle();
		expect(saves.map((s) => s.credits)).toEqual([[alice], [alice, bob]]);
		saves[1]!.answer();
		await settle();
		expect(credits.rows).toEqual([alice, bob]);
		expect(record().credits).toEqual([alice, bob]);
	});

	it('a failed save keeps the rows as edited; a record before any save is followed', async () => {
		const { drawer, saves, replace } = drawerOver({ id: 't1', credits: [ADA] });
		replace({ credits: [BO] });
		expect(drawer.credits.rows).toEqual([BO]);
		drawer.credits.add();
		void drawer.credits.save();
		saves[0]!.fail(new Error('locked'));
		await settle();
		expect(drawer.credits.rows).toEqual([BO, { name: '', role: 'producer' }]);
		expect(drawer.credits.error).toBe('Failed to save credits: locked');
	});

	// The credits come decoded with the track (odd shapes: the track decoder's table).
	it.each([
		['none', undefined, []],
		['decoded records', [ADA], [ADA]]
	])('credits given as %s', (_, given, want) => {
		const { drawer } = drawerOver({ id: 't1', credits: given as TrackCredit[] | undefined });
		expect(drawer.credits.rows).toEqual(want);
	});
});

describe('a generated picture or lyrics file the answer does not name', () => {
	const answers: [string, unknown][] = [
		['204', undefined],
		['null', null],
		['a list', [{ artwork_url: '/a.png', lrc_url: '/a.lrc' }]],
		['a record without the address', { id: 't1' }],
		['an empty address', { artwork_url: '', lrc_url: '' }],
		['an address of a wrong type', { artwork_url: 5, lrc_url: ['x'] }]
	];

	it.each(answers)('artwork answered with %s: the generation failed, the track unchanged', async (_, answer) => {
		const { drawer, record, engine } = drawerOver({ id: 't1', artwork_url: '/old.png' });
		engine.generateArtwork = vi.fn(async () => answer);
		await drawer.artwork.generate();
		expect(drawer.artwork.error).toBe('Artwork generation failed');
		expect(record().artwork_url).toBe('/old.png');
	});

	it.each(answers)('synced lyrics answered with %s: the generation failed, the track unchanged', async (_, answer) => {
		const { drawer, record, engine } = drawerOver({ id: 't1' });
		engine.generateLrc = vi.fn(async () => answer);
		await drawer.lyrics.generate();
		expect(drawer.lyrics.error).toBe('LRC generation failed');
		expect(record().lrc_url).toBeUndefined();
		expect(drawer.lyrics.showSynced).toBe(false);
	});
});

describe('the details form while its save runs', () => {
	/** A drawer whose page save waits until the test answers it with `true` (saved) or `false`. */
	function heldSave() {
		const answers: ((saved: boolean) => void)[] = [];
		const sent: Partial<LibraryTrack>[] = [];
		const drawer = createTrackDrawer({
			engine: {} as TrackDrawerEngine,
			confirm: async () => true,
			track: () => ({ id: 't1', title: 'Old', artist: 'Ada' }),
			save: (changes) => {
				sent.push(changes);
				return new Promise<boolean>((resolve) => answers.push(resolve));
			},
			remove: () => {},
			exportAs: () => {},
			change: () => {}
		});
		drawer.editing.start();
		drawer.editing.setField('title', 'New');
		return { editing: drawer.editing, answers, sent };
	}

	it.each([
		['saved, nothing typed meanwhile: the form closes', null, true, false, null],
		['saved, the title typed on meanwhile: the form stays with that typing', 'Newer', true, true, 'Newer'],
		['saved, a field typed back to what was sent: the form closes', 'New', true, false, null],
		['failed: the form stays with what was typed', 'Newer', false, true, 'Newer']
	])('%s', async (_, typed, saved, open, title) => {
		const { editing, answers, sent } = heldSave();
		const save = editing.save();
		if (typed !== null) editing.setField('title', typed);
		answers[0]!(saved);
		await save;
		expect(sent).toEqual([{ title: 'New', artist: 'Ada' }]);
		expect(editing.open).toBe(open);
		if (title !== null) expect(editing.form.title).toBe(title);
		expect(editing.saving).toBe(false);
	});
});
