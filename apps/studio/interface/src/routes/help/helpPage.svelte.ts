// The Help page's state for one visit: the search text and the topic the user chose.

import { defineStore } from '$lib/stores/store';
import { DEFAULT_TOPIC, matchingTopics, shownTopic, type HelpTopicId } from './topics';

export function createHelpPage() {
	const state = $state({ searchText: '', selected: DEFAULT_TOPIC as HelpTopicId });

	function setSearch(text: string) {
		state.searchText = text;
	}

	function clearSearch() {
		state.searchText = '';
	}

	/** The user's choice stays while a search hides it, and shows again when the search lets it. */
	function select(id: HelpTopicId) {
		state.selected = id;
	}

	return defineStore(
		state,
		{ setSearch, clearSearch, select },
		{
			/** The topics that match the search, in display order. */
			matches: () => matchingTopics(state.searchText),
			/** The topic shown: the chosen one when it matches, else the first match, else none. */
			shown: () => shownTopic(state.selected, matchingTopics(state.searchText))
		}
	);
}

export type HelpPage = ReturnType<typeof createHelpPage>;
