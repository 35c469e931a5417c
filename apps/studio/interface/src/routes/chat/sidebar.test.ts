import { describe, expect, it } from 'vitest';
import { formatRelativeTime, headerCount, rowCount, sidebarGroups, titleOf } from './sidebar';

const NOW = new Date('2026-03-10T12:00:00.000Z');
const ago = (ms: number) => new Date(NOW.getTime() - ms).toISOString();
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe('formatRelativeTime', () => {
	it.each([
		['no time', undefined, ''],
		['an unreadable time', 'yesterday-ish', ''],
		['59 seconds', ago(59 * S), 'just now'],
		['a time in the future', ago(-5 * M), 'just now'],
		['1 minute', ago(M), '1m ago'],
		['59 minutes 59 seconds', ago(59 * M + 59 * S), '59m ago'],
		['60 minutes', ago(60 * M), '1h ago'],
		['23 hours 59 minutes', ago(23 * H + 59 * M), '23h ago'],
		['24 hours', ago(D), '1d ago'],
		['6 days 23 hours', ago(6 * D + 23 * H), '6d ago'],
		['exactly 7 days', ago(7 * D), new Date(ago(7 * D)).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })]
	])('%s', (_, time, expected) => {
		expect(formatRelativeTime(time, NOW)).toBe(expected);
	});

	it('shows an old date as the short month and the day', () => {
		expect(formatRelativeTime('2026-01-05T12:00:00.000Z', NOW)).toMatch(/^Jan 5$|^5 Jan$/);
	});
});

describe('counts', () => {
	it.each([
		[0, '0 msgs', ''],
		[1, '1 msg', '1 message'],
		[2, '2 msgs', '2 messages']
	])('%i', (n, row, header) => {
		expect(rowCount(n)).toBe(row);
		expect(headerCount(n)).toBe(header);
	});
	it('shows no header line without a count', () => expect(headerCount(undefined)).toBe(''));
});

describe('sidebarGroups', () => {
	const list = [
		{ id: 'a', title: 'Jazz Night', pinned: false },
		{ id: 'b', title: 'Rock anthem', pinned: true },
		{ id: 'c', title: '', pinned: false },
		{ id: 'd', title: 'jazz pinned', pinned: true }
	];
	const ids = (g: { id: string }[]) => g.map((c) => c.id);

	it.each([
		['empty search', '', ['b', 'd'], ['a', 'c']],
		['blanks only', '   ', ['b', 'd'], ['a', 'c']],
		['any case', 'JAZZ', ['d'], ['a']],
		['an untitled entry matches "Untitled"', 'untit', [], ['c']],
		['the text is matched as typed', ' night', [], ['a']],
		['nothing matches', 'zzz', [], []]
	])('%s', (_, search, pinned, recent) => {
		const g = sidebarGroups(list, search);
		expect(ids(g.pinned)).toEqual(pinned);
		expect(ids(g.recent)).toEqual(recent);
		expect(g.empty).toBe(pinned.length + recent.length === 0);
	});

	it('shows an empty title as "Untitled"', () => expect(titleOf({ title: '' })).toBe('Untitled'));
});
