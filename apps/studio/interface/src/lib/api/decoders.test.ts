import { describe, expect, it } from 'vitest';
import {
	readConversation,
	readConversationDetail,
	readConversations,
	readExtractedParams,
	readCaptionEnhancement,
	readJob,
	readModelIds,
	readModelsAnswer,
	readServerList,
	readCheckAllResults,
	readHealthResult,
	readSessionList,
	readSession,
	readSettings,
	readSharingConfig,
	readNewApiKey,
	readGpuStatus,
	readStats,
	readUpdateInfo,
	readTrack,
	readTrackPage,
	readGenres,
	readArtists,
	readExportResult,
	readCount,
	readServiceAvailable
} from './backendClient';
import { echoed, readId, readJoinedText, readListOf, readNumber, readText, readTextList } from './read';

// What the engine may answer where a record or a list is expected, besides the right shape.
const NOT_A_RECORD: [string, unknown][] = [
	['204 (nothing)', undefined],
	['null', null],
	['a list', [{ id: 'x' }]],
	['a text', 'x'],
	['a number', 7],
	['a flag', true]
];

describe('the small readers', () => {
	it.each([
		{ value: 'a', text: 'a', number: undefined, id: 'a' },
		{ value: '', text: '', number: undefined, id: undefined },
		{ value: 7, text: undefined, number: 7, id: '7' },
		{ value: 0, text: undefined, number: 0, id: '0' },
		{ value: -1.5, text: undefined, number: -1.5, id: '-1.5' },
		{ value: '90', text: '90', number: 90, id: '90' },
		{ value: ' 90 ', text: ' 90 ', number: 90, id: ' 90 ' },
		{ value: '90 bpm', text: '90 bpm', number: undefined, id: '90 bpm' },
		{ value: NaN, text: undefined, number: undefined, id: undefined },
		{ value: Infinity, text: undefined, number: undefined, id: undefined },
		{ value: null, text: undefined, number: undefined, id: undefined },
		{ value: undefined, text: undefined, number: undefined, id: undefined },
		{ value: true, text: undefined, number: undefined, id: undefined },
		{ value: ['a'], text: undefined, number: undefined, id: undefined },
		{ value: { id: 'a' }, text: undefined, number: undefined, id: undefined }
	])('$value: text $text, number $number, id $id', ({ value, text, number, id }) => {
		expect(readText(value)).toBe(text);
		expect(readNumber(value)).toBe(number);
		expect(readId(value)).toBe(id);
	});

	it.each([
		{ value: ['a', null, 3, 'b', ['c']], list: ['a', 'b'], joined: 'a, b' },
		{ value: 'one', list: ['one'], joined: 'one' },
		{ value: '', list: [], joined: '' },
		{ value: [], list: [], joined: '' },
		{ value: null, list: undefined, joined: undefined },
		{ value: { a: 'b' }, list: undefined, joined: undefined },
		{ value: 5, list: undefined, joined: undefined }
	])('texts of $value', ({ value, list, joined }) => {
		expect(readTextList(value)).toEqual(list);
		expect(readJoinedText(value)).toEqual(joined);
	});

	it('a list keeps the entries its reader reads, in order; no list is undefined', () => {
		expect(readListOf([1, 'a', 2, null], readNumber)).toEqual([1, 2]);
		expect(readListOf({ 0: 1 }, readNumber)).toBeUndefined();
	});

	// A change answered as done echoes what was sent: the answer's readable fields win, every
	// other field keeps the value sent, and an answer naming another record is not merged.
	it.each([
		{ name: '204', answer: undefined, want: { title: 'sent', pinned: true } },
		{ name: '{}', answer: {}, want: { title: 'sent', pinned: true } },
		{ name: 'null', answer: null, want: { title: 'sent', pinned: true } },
		{ name: 'a list', answer: [{ id: 'c1', title: 'listed' }], want: { title: 'sent', pinned: true } },
		{ name: 'a text', answer: 'ok', want: { title: 'sent', pinned: true } },
		{ name: 'the record', answer: { id: 'c1', title: 'answered', extra: 1 }, want: { title: 'answered', pinned: true } },
		{ name: 'the record under a number id', answer: { id: 1, title: 'answered' }, want: { title: 'answered', pinned: true }, addressed: '1' },
		{ name: 'unreadable fields', answer: { id: 'c1', title: 5, pinned: 'no', message_count: '3' }, want: { title: 'sent', pinned: true, message_count: 3 } },
		{ name: 'another record', answer: { id: 'c2', title: 'other', pinned: false }, want: { title: 'sent', pinned: true } },
		{ name: 'an id that is no id', answer: { id: null, title: 'answered' }, want: { title: 'answered', pinned: true } }
	])('an echoing change answered with $name', ({ answer, want, addressed }) => {
		expect(echoed(answer, { title: 'sent', pinned: true }, readConversation, addressed ?? 'c1')).toEqual(want);
	});

	it('an echo of a record without an id takes the readable fields over what was sent', () => {
		const sent = { default_genre: 'synthwave', default_duration: 60, default_instrumental: false };
		const answer = { default_instrumental: 'true', default_duration: 'NaN', default_genre: 123, default_mood: 'calm' };
		expect(echoed(answer, sent, readSettings)).toEqual({ ...sent, default_mood: 'calm' });
	});
});

// Each record decoder: what a good record gives, and that nothing else is a record.
const records: { name: string; read: (v: unknown) => unknown; given: unknown; want: unknown }[] = [
	{
		name: 'conversation',
		read: readConversation,
		given: { id: 12, title: 42, pinned: 'yes', updated_at: '2026-01-01', message_count: '3', other: 1 },
		want: { id: '12', updated_at: '2026-01-01', message_count: 3 }
	},
	{
		name: 'track',
		read: readTrack,
		given: {
			id: 42,
			title: ['x'],
			bpm: null,
			tags: ['a', null, 'b'],
			rating: '4',
			duration: 'long',
			credits: [null, { name: 'Ada', role: 'producer' }, 'Bo', { name: 'Cy' }],
			audio_url: 5
		},
		want: { id: '42', bpm: null, tags: ['a', 'b'], rating: 4, credits: [{ name: 'Ada', role: 'producer' }, { name: 'Cy', role: '' }] }
	},
	{
		name: 'track with credits that are no list',
		read: readTrack,
		given: { id: 't', credits: { name: 'Ada' }, tags: 'a, b' },
		want: { id: 't', tags: 'a, b' }
	},
	{
		name: 'job',
		read: readJob,
		given: { id: 7, status: 'queued', progress: '35', result: { variants: [null, { id: 1 }, { id: 1 }], tracks: 'none' } },
		want: { id: '7', status: 'queued', progress: 35, result: { variants: [{ id: '1' }, { id: '1' }] } }
	},
	{
		name: 'job with a result that is no record',
		read: readJob,
		given: { id: 'j', status: 5, result: [{ id: 1 }] },
		want: { id: 'j' }
	},
	{
		name: 'session',
		read: readSession,
		given: { id: 3, name: 'S', parameters: { tags: ['warm', 3, 'lofi'], tempo: '90', seed: null, duration: 'x', instrumental: 'no' } },
		want: { id: '3', name: 'S', parameters: { tags: 'warm, lofi', tempo: 90, seed: null } }
	},
	{
		name: 'session with parameters that are no record',
		read: readSession,
		given: { id: 's', parameters: ['genre'] },
		want: { id: 's' }
	},
	{
		name: 'sharing configuration',
		read: readSharingConfig,
		given: { auth_mode: 'open', port: '8000', api_key: null, api_key_set: 1 },
		want: { auth_mode: 'open', port: 8000 }
	},
	{
		name: 'GPU status',
		read: readGpuStatus,
		given: { available: true, devices: [null, { name: 'RTX', memory_total_mb: '8192' }, 'gpu'], active_jobs: [] },
		want: { available: true, devices: [{ name: 'RTX', memory_total_mb: 8192 }] }
	},
	{
		name: 'GPU status with devices that are no list',
		read: readGpuStatus,
		given: { available: true, devices: { name: 'RTX' } },
		want: { available: true }
	},
	{ name: 'statistics', read: readStats, given: { total_tracks: '3', total_jobs: null }, want: { total_tracks: 3 } },
	{
		name: 'models',
		read: readModelsAnswer,
		given: { models: [null, { id: 5, capabilities: 'text' }, 'm', { id: 'x', capabilities: ['a', null] }], default_model: 5, ace_step: [] },
		want: { models: [{ id: '5', capabilities: ['text'] }, { id: 'x', capabilities: ['a'] }], default_model: '5' }
	},
	{ name: 'models that are no list', read: readModelsAnswer, given: { models: 'acestep' }, want: {} },
	{
		name: 'server test result',
		read: readHealthResult,
		given: { health_status: 'healthy', last_error: null },
		want: { health_status: 'healthy' }
	},
	{
		name: 'extracted parameters',
		read: readExtractedParams,
		given: { genre: 'pop', tags: ['a', 'b'], tempo: '120', instrumental: 'yes' },
		want: { genre: 'pop', tags: 'a, b', tempo: 120 }
	},
	{
		name: 'caption enhancement',
		read: readCaptionEnhancement,
		given: { enhanced_caption: 5, suggestions: ['a', null, 'b'] },
		want: { suggestions: ['a', 'b'] }
	},
	{ name: 'export', read: readExportResult, given: { download_url: '/x', filename: 3 }, want: { download_url: '/x' } }
];

describe('record decoders', () => {
	it.each(records)('$name: the fields of their types, ids as texts', ({ read, given, want }) => {
		expect(read(given)).toEqual(want);
	});

	const byDecoder = [...new Map(records.map((r) => [r.read, r])).values()];
	it.each(byDecoder.flatMap((r) => NOT_A_RECORD.map(([shape, value]) => ({ name: r.name, read: r.read, shape, value }))))(
		'$name answered with $shape: no record',
		({ read, value }) => {
			expect(read(value)).toBeNull();
		}
	);
});

describe('the settings record', () => {
	it('keeps the keys the interface does not know, and drops known keys of a wrong type', () => {
		expect(readSettings({ default_duration: '60', default_genre: 3, extra_key: 'kept', nested: { a: 1 } })).toEqual({
			default_duration: 60,
			extra_key: 'kept',
			nested: { a: 1 }
		});
	});

	it.each([
		{ given: '', want: '' },
		{ given: 'lyra-lyrics-v2', want: 'lyra-lyrics-v2' },
		{ given: 5, want: undefined }
	])('the lyrics model $given is read as a text', ({ given, want }) => {
		expect(readSettings({ default_model_id: given })?.default_model_id).toBe(want);
	});

	it.each(NOT_A_RECORD)('answered with %s: no record', (_, value) => {
		expect(readSettings(value)).toBeNull();
	});
});

describe('a conversation with its messages', () => {
	it('keeps every position: an entry that is no record is a placeholder; repeated ids and odd tracks are read', () => {
		const detail = readConversationDetail({
			messages: [
				null,
				{ id: 1, role: 'user', content: 'hi', tracks: [null, { id: 9, title: 'A' }, { id: 9, title: 3 }, 'x'] },
				{ id: 1, role: 'assistant', content: { text: 'json' }, edited: 'yes' },
				['list'],
				{ role: 'user', content: null }
			],
			overrides: { temperature: '0.5', top_p: 'high', system_prompt: 'Be brief' }
		});
		expect(detail).toEqual({
			messages: [
				{ unreadable: true, content: '' },
				{ id: '1', role: 'user', content: 'hi', tracks: [{ id: '9', title: 'A' }, { id: '9' }] },
				{ id: '1', role: 'assistant', content: '{"text":"json"}' },
				{ unreadable: true, content: '["list"]' },
				{ role: 'user', content: '' }
			],
			overrides: { temperature: 0.5, system_prompt: 'Be brief' }
		});
	});

	it.each([
		{ given: { messages: 'none', overrides: [] }, want: {} },
		{ given: {}, want: {} }
	])('messages or overrides of another shape are left out: $given', ({ given, want }) => {
		expect(readConversationDetail(given)).toEqual(want);
	});

	it.each(NOT_A_RECORD)('answered with %s: no record', (_, value) => {
		expect(readConversationDetail(value)).toBeNull();
	});
});

// Each list decoder: the entries that are records (one per engine entry, repeated ids kept),
// and no entries for anything that is not the list.
const lists: { name: string; read: (v: unknown) => unknown[]; wrap: (list: unknown) => unknown; want: unknown[] }[] = [
	{ name: 'conversations', read: readConversations, wrap: (l) => l, want: [{ id: '1', title: 'A' }, { id: '1', title: 'B' }, { title: 'C' }] },
	{ name: 'library page', read: (v) => readTrackPage(v).tracks, wrap: (l) => ({ tracks: l, total: 3 }), want: [{ id: '1', title: 'A' }, { id: '1', title: 'B' }, { title: 'C' }] },
	{ name: 'servers', read: readServerList, wrap: (l) => ({ servers: l }), want: [{ id: '1', name: 'A' }, { id: '1', name: 'B' }, { name: 'C' }] },
	{ name: 'sessions', read: readSessionList, wrap: (l) => ({ sessions: l }), want: [{ id: '1', name: 'A' }, { id: '1', name: 'B' }, { name: 'C' }] }
];
const ENTRIES = [null, { id: 1, title: 'A', name: 'A' }, 'x', { id: 1, title: 'B', name: 'B' }, [], { id: null, title: 'C', name: 'C' }, 7];

describe('list decoders', () => {
	it.each(lists)('$name: null and odd entries skipped, repeated and missing ids kept', ({ read, wrap, want }) => {
		const got = read(wrap(ENTRIES)) as Record<string, unknown>[];
		// Only the fields of each record's own shape are kept.
		expect(got.map((entry) => Object.fromEntries(Object.entries(entry).filter(([k]) => k === 'id' || k === 'title' || k === 'name')))).toEqual(want);
	});

	const notAList = [...NOT_A_RECORD.filter(([shape]) => shape !== 'a list'), ['a record for the list', { id: 1 }] as [string, unknown]];
	it.each(lists.flatMap((l) => notAList.map(([shape, value]) => ({ ...l, shape, value }))))(
		'$name answered with $shape: none',
		({ read, wrap, value }) => {
			expect(read(value)).toEqual([]);
			expect(read(wrap(value))).toEqual([]);
		}
	);

	it('a library page counts a total that is a number or a decimal text, else 0', () => {
		expect(readTrackPage({ tracks: [], total: 5 }).total).toBe(5);
		expect(readTrackPage({ tracks: [], total: '5' }).total).toBe(5);
		expect(readTrackPage({ tracks: [], total: null }).total).toBe(0);
		expect(readTrackPage(undefined)).toEqual({ tracks: [], total: 0 });
	});

	it.each([
		{ read: readGenres, list: [null, { genre: 'pop', track_count: '2' }, 'rock', { genre: 3 }], want: [{ genre: 'pop', track_count: 2 }, {}] },
		{ read: readArtists, list: [{ artist: 'Ada' }, [], { artist: 'Ada' }], want: [{ artist: 'Ada' }, { artist: 'Ada' }] }
	])('facets', ({ read, list, want }) => {
		expect(read(list)).toEqual(want);
		expect(read({ genres: list })).toEqual([]);
		expect(read(null)).toEqual([]);
	});

	it('check-all results: only records that name a server (text or number id)', () => {
		expect(
			readCheckAllResults({
				results: [null, { server_id: 4, health_status: 'healthy' }, { health_status: 'unhealthy' }, { server_id: 's', last_error: 5 }]
			})
		).toEqual([
			{ server_id: '4', health_status: 'healthy' },
			{ server_id: 's' }
		]);
		expect(readCheckAllResults([{ server_id: 's' }])).toEqual([]);
		expect(readCheckAllResults(undefined)).toEqual([]);
	});

	it('a server\'s model ids: text and number ids, in order; entries without an id skipped', () => {
		expect(readModelIds({ models: [{ id: 'a' }, null, { id: 2 }, { name: 'n' }, { id: '' }] })).toEqual(['a', '2']);
		expect(readModelIds([{ id: 'a' }])).toEqual([]);
		expect(readModelIds(undefined)).toEqual([]);
	});
});

describe('answers a call needs a field of', () => {
	it.each([
		{ given: { update_available: false, current_version: '1.2.0' }, ok: true },
		{ given: { update_available: true, current_version: '1.2.0', latest_version: '1.3.0' }, ok: true },
		{ given: { update_available: true, current_version: '1.2.0' }, ok: false },
		{ given: { update_available: false }, ok: false },
		{ given: { update_available: false, current_version: '' }, ok: false },
		{ given: { current_version: '1.2.0' }, ok: false },
		{ given: { update_available: 'no', current_version: '1.2.0' }, ok: false },
		{ given: {}, ok: false },
		{ given: null, ok: false },
		{ given: undefined, ok: false },
		{ given: [], ok: false }
	])('an update check answered $given is usable: $ok', ({ given, ok }) => {
		expect(readUpdateInfo(given) !== null).toBe(ok);
	});

	it.each([
		{ given: { api_key: 'k-123' }, key: 'k-123' },
		{ given: { api_key: '' }, key: '' },
		{ given: { api_key: 5 }, key: undefined },
		{ given: {}, key: undefined },
		{ given: null, key: undefined },
		{ given: undefined, key: undefined },
		{ given: ['k'], key: undefined }
	])('a new API key answered $given: $key', ({ given, key }) => {
		expect(readNewApiKey(given)).toBe(key);
	});

	it.each([
		{ given: { count: 3 }, field: 'count' as const, want: 3 },
		{ given: { updated_count: '2' }, field: 'updated_count' as const, want: 2 },
		{ given: { count: null }, field: 'count' as const, want: null },
		{ given: undefined, field: 'count' as const, want: null },
		{ given: [3], field: 'count' as const, want: null },
		{ given: { count: 2.5 }, field: 'count' as const, want: null },
		{ given: { count: -1 }, field: 'count' as const, want: null },
		{ given: { count: 'many' }, field: 'count' as const, want: null },
		{ given: { count: 0 }, field: 'count' as const, want: 0 }
	])('a batch count $given', ({ given, field, want }) => {
		expect(readCount(given, field)).toBe(want);
	});

	it.each([
		{ given: { available: true }, want: true },
		{ given: { available: 'true' }, want: false },
		{ given: null, want: false },
		{ given: undefined, want: false }
	])('the artwork service $given', ({ given, want }) => {
		expect(readServiceAvailable(given)).toBe(want);
	});
});
