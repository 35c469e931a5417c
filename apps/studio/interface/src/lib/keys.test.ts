import { describe, expect, it } from 'vitest';
import { listKeys } from './keys';

describe('list keys', () => {
	it.each([
		['ids', [{ id: 'a' }, { id: 'b' }], ['id:a', 'id:b']],
		['a repeated id', [{ id: 'a' }, { id: 'a' }, { id: 'b' }], ['id:a', 'at:1', 'id:b']],
		['missing and empty ids', [{}, { id: '' }, { id: null }, { id: 'x' }], ['at:0', 'at:1', 'at:2', 'id:x']],
		['numeric ids', [{ id: 3 }, { id: '3' }], ['id:3', 'at:1']],
		['entries that are not objects', [null, 'text', { id: 'a' }], ['at:0', 'at:1', 'id:a']],
		// A position key can never meet an id key, whatever the ids are.
		['an id that looks like a position', [{ id: 'at:1' }, { id: 'q' }, { id: 'q' }], ['id:at:1', 'id:q', 'at:2']]
	])('%s', (_, items, keys) => {
		const got = listKeys(items as { id?: unknown }[], (item) => item.id);
		expect(got).toEqual(keys);
		expect(new Set(got).size).toBe(got.length);
	});
});
