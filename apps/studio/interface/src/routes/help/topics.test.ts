import { describe, expect, it } from 'vitest';
import { NAV_TABS, shortcutFor, type ShortcutAction } from '$lib/navigation';
import { HELP_SEARCH_TEXT, HELP_TOPICS, SHORTCUT_GROUPS, matchingTopics, shownTopic, type HelpTopicId } from './topics';

const ALL: HelpTopicId[] = ['getting-started', 'features', 'shortcuts', 'troubleshooting', 'about'];

describe('search and selection', () => {
	it.each([
		{ name: 'empty text matches all, the selection shows', query: '', selected: 'about', matches: ALL, shown: 'about' },
		{ name: 'blanks match all', query: '   ', selected: 'getting-started', matches: ALL, shown: 'getting-started' },
		{
			name: 'a keyword match shows the first match when the selection does not match',
			query: 'gpu',
			selected: 'getting-started',
			matches: ['troubleshooting'],
			shown: 'troubleshooting'
		},
		{ name: 'search text, lower case', query: 'engineer', selected: 'getting-started', matches: ['features'], shown: 'features' },
		{ name: 'search text, capitals', query: 'ENGINEER', selected: 'about', matches: ['features'], shown: 'features' },
		{ name: 'blanks around the query are ignored', query: '  Engineer\t', selected: 'about', matches: ['features'], shown: 'features' },
		{ name: 'a title match', query: 'keyboard sh', selected: 'about', matches: ['shortcuts'], shown: 'shortcuts' },
		{ name: 'a keyword substring', query: 'hotk', selected: 'about', matches: ['shortcuts'], shown: 'shortcuts' },
		{
			name: 'several matches keep the display order; a matching selection stays shown',
			query: 'ace-step',
			selected: 'about',
			matches: ['getting-started', 'troubleshooting', 'about'],
			shown: 'about'
		},
		{ name: 'a technology of the About cards', query: 'webkitgtk', selected: 'features', matches: ['about'], shown: 'about' },
		{ name: 'nothing matches', query: 'zzz-nothing', selected: 'features', matches: [], shown: null }
	] satisfies { name: string; query: string; selected: HelpTopicId; matches: HelpTopicId[]; shown: HelpTopicId | null }[])(
		'$name',
		({ query, selected, matches, shown }) => {
			const found = matchingTopics(query);
			expect(found.map((t) => t.id)).toEqual(matches);
			expect(shownTopic(selected, found)?.id ?? null).toBe(shown);
		}
	);

	it('shows the selected topic again once the query matches it', () => {
		// "About" selected; a query that matches only "Features", then cleared.
		expect(shownTopic('about', matchingTopics('stem builder'))?.id).toBe('features');
		expect(shownTopic('about', matchingTopics(''))?.id).toBe('about');
	});

	it('the About search text names the product, Linux and the phrases of the About topic', () => {
		for (const phrase of ['Plovex Music Studio', 'Linux', 'ACE-Step 1.5', 'Music generation', 'AI producer', 'Version', 'Generation modes', 'Remote server']) {
			expect(HELP_SEARCH_TEXT.about).toContain(phrase);
		}
	});

	it('topics come in display order', () => {
		expect(HELP_TOPICS.map((t) => t.title)).toEqual(['Getting Started', 'Features', 'Keyboard Shortcuts', 'Troubleshooting', 'About']);
	});
});

describe('the shortcuts table and the layout', () => {
	// The key as the table writes it ("Ctrl + Shift + H") turned into the key event a browser sends.
	function eventOf(text: string) {
		const parts = text.split(' + ');
		const name = parts.pop()!;
		const shiftKey = parts.includes('Shift');
		const named: Record<string, string> = { Space: ' ', Escape: 'Escape', Enter: 'Enter' };
		const key = named[name] ?? (name.length === 1 ? (shiftKey ? name.toUpperCase() : name.toLowerCase()) : name);
		return { key, ctrlKey: parts.includes('Ctrl'), metaKey: false, altKey: false, shiftKey, target: document.body };
	}

	// What each meaning asks of the layout. A "... tab" row opens that navigation tab.
	function expectedAction(meaning: string): ShortcutAction {
		const tab = NAV_TABS.find((t) => `${t.label} tab` === meaning);
		if (tab) return { kind: 'navigate', path: tab.route };
		const actions: Record<string, ShortcutAction> = {
			'Play / Pause': { kind: 'toggle-playback' },
			'New song (navigate to Studio)': { kind: 'navigate', path: '/studio' },
			'Generate (navigate to Studio)': { kind: 'navigate', path: '/studio' },
			'Close dialog / blur focus': { kind: 'escape' },
			'Open Help': { kind: 'navigate', path: '/help' }
		};
		const action = actions[meaning];
		if (!action) throw new Error(`the table lists "${meaning}", which no layout shortcut does`);
		return action;
	}

	// The chat's message field handles these itself; the layout lets them through.
	const PAGE_GROUPS = ['Chat'];

	const rows = SHORTCUT_GROUPS.filter((g) => !PAGE_GROUPS.includes(g.group)).flatMap((g) =>
		g.shortcuts.map((s) => ({ ...s, group: g.group }))
	);

	it.each(rows)('$group: "$key" ($meaning) is handled by the layout', ({ key, meaning }) => {
		expect(shortcutFor(eventOf(key))).toEqual(expectedAction(meaning));
	});

	it.each(SHORTCUT_GROUPS.filter((g) => PAGE_GROUPS.includes(g.group)).flatMap((g) => g.shortcuts))(
		'the page\'s own "$key" is left to the page',
		({ key }) => {
			expect(shortcutFor(eventOf(key))).toBeNull();
		}
	);

	it('every navigation tab has its digit row', () => {
		const navigation = SHORTCUT_GROUPS.find((g) => g.group === 'Navigation')!.shortcuts;
		expect(navigation.map((s) => s.key)).toEqual(NAV_TABS.map((_, i) => String(i + 1)));
	});
});
