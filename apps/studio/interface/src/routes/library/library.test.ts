import { describe, expect, it } from 'vitest';
import {
	batchUpdates,
	editChanges,
	editFormFrom,
	emptyEditForm,
	formatAddedDate,
	formatAddedDateTime,
	formatDuration,
	formatSize,
	pageWindow,
	safeFileName,
	tagList,
	totalPagesOf,
	trackCountText,
	trackFilter,
	variationBody,
	type ListQuery
} from './library';

describe('pageWindow', () => {
	const cases: [current: number, total: number, shown: number[]][] = [
		[1, 1, [1]],
		[2, 2, [1, 2]],
		[3, 7, [1, 2, 3, 4, 5, 6, 7]],
		...[1, 2, 3, 4].map((p): [number, number, number[]] => [p, 10, [1, 2, 3, 4, 5, 6, 7]]),
		[5, 10, [2, 3, 4, 5, 6, 7, 8]],
		[6, 10, [3, 4, 5, 6, 7, 8, 9]],
		...[7, 8, 9, 10].map((p): [number, number, number[]] => [p, 10, [4, 5, 6, 7, 8, 9, 10]]),
		...[5, 6, 7, 8].map((p): [number, number, number[]] => [p, 8, [2, 3, 4, 5, 6, 7, 8]]),
		[4, 8, [1, 2, 3, 4, 5, 6, 7]],
		[50, 100, [47, 48, 49, 50, 51, 52, 53]]
	];
	it.each(cases)('page %i of %i shows %j', (current, total, shown) => {
		expect(pageWindow(current, total)).toEqual(shown);
	});
});

describe('counts and pages', () => {
	it.each([
		[0, 1],
		[1, 1],
		[24, 1],
		[25, 2],
		[48, 2],
		[49, 3]
	])('%i tracks fill %i page(s)', (count, pages) => expect(totalPagesOf(count)).toBe(pages));

	it.each([
		[1, '1 track'],
		[0, '0 tracks'],
		[2, '2 tracks']
	])('%i reads %s', (n, text) => expect(trackCountText(n)).toBe(text));
});

describe('trackFilter', () => {
	const base: ListQuery = { query: '', genre: '', artist: '', sortBy: 'created_at', sortOrder: 'desc', currentPage: 1 };
	it.each([
		['nothing set: no search, genre or artist', base, { sort_by: 'created_at', sort_order: 'desc', limit: 24, offset: 0 }],
		[
			'everything set, in the engine order',
			{ ...base, query: 'rock', genre: 'pop', artist: 'Ada', sortBy: 'title', sortOrder: 'asc', currentPage: 3 },
			{ search: 'rock', genre: 'pop', artist: 'Ada', sort_by: 'title', sort_order: 'asc', limit: 24, offset: 48 }
		]
	] as const)('%s', (_name, q, expected) => {
		const filter = trackFilter(q);
		expect(filter).toEqual(expected);
		expect(Object.keys(filter)).toEqual(Object.keys(expected));
	});
});

describe('batchUpdates', () => {
	it.each([
		['only spaces: nothing', { genre: '  ', artist: '\t', album: '', mood: ' ' }, {}],
		['trimmed, empty ones left out', { genre: '  jazz ', artist: '', album: 'Live', mood: ' ' }, { genre: 'jazz', album: 'Live' }],
		['inner spaces stay', { genre: ' lo fi ', artist: 'A B', album: '', mood: '' }, { genre: 'lo fi', artist: 'A B' }]
	])('%s', (_name, fields, expected) => expect(batchUpdates(fields)).toEqual(expected));
});

describe('shown formats', () => {
	it.each([
		[undefined, '--:--'],
		[null, '--:--'],
		[0, '--:--'],
		[5, '0:05'],
		[75, '1:15'],
		[75.9, '1:15'],
		[3725, '62:05']
	])('duration %s shows %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text));

	it.each([
		[0, '0 B'],
		[1023, '1023 B'],
		[1536, '1.5 KB'],
		[1048575, '1024.0 KB'],
		[3145728, '3.0 MB']
	])('size %i shows %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

	it('dates in the en-US style; nothing when missing or unreadable', () => {
		const local = new Date(2026, 2, 5, 16, 7).toISOString();
		expect(formatAddedDate(local)).toBe('Mar 5, 2026');
		expect(formatAddedDateTime(local).replace(/\s/g, ' ')).toBe('Mar 5, 2026, 4:07 PM');
		for (const bad of [undefined, '', 'not a date']) {
			expect(formatAddedDate(bad)).toBe('');
			expect(formatAddedDateTime(bad)).toBe('');
		}
	});

	it.each([
		[['a', 'b'], ['a', 'b']],
		['a, b ,, c ', ['a', 'b', 'c']],
		[' , ', []],
		[undefined, []]
	])('tags %j give chips %j', (tags, chips) => expect(tagList(tags)).toEqual(chips));
});

describe('the details form', () => {
	it('is filled from the track: tags joined, bpm as text, missing fields empty', () => {
		expect(editFormFrom({ title: 'T', tags: ['a', 'b'], bpm: 120, key: 'C major' })).toEqual({
			...emptyEditForm(),
			title: 'T',
			tags: 'a, b',
			bpm: '120',
			key: 'C major'
		});
		expect(editFormFrom({ tags: 'x,y', bpm: 0 })).toMatchObject({ tags: 'x,y', bpm: '' });
	});

	it.each([
		['empty fields are not sent', {}, {}],
		['bpm 0 is left out', { bpm: '0' }, {}],
		['bpm that is no number is left out', { bpm: 'fast' }, {}],
		['bpm read from the start of its text', { bpm: '120.7' }, { bpm: 120 }],
		['text sent as typed, untrimmed; tags as text', { title: ' Song ', tags: 'a, b' }, { title: ' Song ', tags: 'a, b' }]
	])('%s', (_name, typed, changes) => {
		expect(editChanges({ ...emptyEditForm(), ...typed })).toEqual(changes);
	});
});

describe('variationBody', () => {
	it.each([
		['no genre: pop; missing keys left out', { id: 'x' }, { target_genre: 'pop' }],
		[
			'timing as the track holds it, nulls kept',
			{ genre: 'rock', bpm: null, key: 'A minor', duration_seconds: 42, duration: 40 },
			{ target_genre: 'rock', bpm: null, key: 'A minor', duration: 42 }
		],
		['duration falls back', { genre: 'jazz', duration: 40 }, { target_genre: 'jazz', duration: 40 }]
	])('%s', (_name, track, body) => expect(variationBody(track)).toEqual(body));
});

describe('safeFileName', () => {
	it.each([
		['Song.mp3', 'Song.mp3'],
		['../../.config/autostart/evil.desktop', 'evil.desktop'],
		['C:\\Users\\x\\song.wav', 'song.wav'],
		['a\u0000b\nc\u001b[31m.mp3', 'abc[31m.mp3'],
		[' .hidden. ', 'hidden'],
		['..', 'fallback.mp3'],
		['dir/', 'fallback.mp3'],
		[undefined, 'fallback.mp3'],
		[42, 'fallback.mp3']
	])('%j becomes %j', (name, plain) => expect(safeFileName(name, 'fallback.mp3')).toBe(plain));
});
