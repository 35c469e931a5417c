import { describe, expect, it } from 'vitest';
import { defineStore } from './store';

describe('derived getters', () => {
	it('follow the state on every read, read-only like the fields', () => {
		const state = $state({ items: [1, 2, 3] });
		const store = defineStore(
			state,
			{ add: (n: number) => state.items.push(n) },
			{ count: () => state.items.length, firstTwo: () => state.items.slice(0, 2) }
		);
		expect(store.count).toBe(3);
		store.add(4);
		expect(store.count).toBe(4);
		expect(store.firstTwo).toEqual([1, 2]);
		expect(() => ((store.firstTwo as number[])[0] = 9)).toThrow(TypeError);
		expect(() => ((store as { count: number }).count = 0)).toThrow(TypeError);
		expect(Object.keys(store)).toEqual(expect.arrayContaining(['items', 'count', 'firstTwo', 'add']));
	});
});
