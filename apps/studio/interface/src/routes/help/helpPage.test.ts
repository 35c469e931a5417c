import { describe, expect, it } from 'vitest';
import { createHelpPage } from './helpPage.svelte';

describe('the help page', () => {
	it('opens on the first topic with every topic listed', () => {
		const page = createHelpPage();
		expect(page.shown?.id).toBe('getting-started');
		expect(page.matches).toHaveLength(5);
	});

	it('a search that hides the chosen topic shows the first match; clearing it brings the choice back', () => {
		const page = createHelpPage();
		page.select('about');
		page.setSearch('gpu');
		expect(page.matches.map((t) => t.id)).toEqual(['troubleshooting']);
		expect(page.shown?.id).toBe('troubleshooting');
		page.clearSearch();
		expect(page.searchText).toBe('');
		expect(page.shown?.id).toBe('about');
	});

	it('nothing matching shows no topic', () => {
		const page = createHelpPage();
		page.setSearch('zzz-nothing');
		expect(page.matches).toEqual([]);
		expect(page.shown).toBeNull();
	});
});
