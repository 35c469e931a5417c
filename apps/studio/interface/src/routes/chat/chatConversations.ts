// The Chat page's conversations: the list, its search, opening one, and pin, rename and delete.

import {
	echoed,
	OddAnswer,
	readConversation,
	readConversationDetail,
	readConversations,
	required,
	type Conversation,
	type EngineId
} from '$lib/api/backendClient';
import { isEngineId } from '$lib/api/records';
import { newestAnswer } from '$lib/newest';
import type { DeepReadonly } from '$lib/stores/store';
import type { ChatContext } from './chatContext';
import { OpenConversation } from './openConversation.svelte';
import { NEW_CONVERSATION_TITLE } from './stream';

export const SEARCH_DELAY_MS = 150;

export function createConversations(deps: ChatContext) {
	const { engine, state } = deps;
	let searchTimer: ReturnType<typeof setTimeout> | undefined;
	const lists = newestAnswer();
	// The conversations deleted during this visit: nothing is sent to them any more.
	const deleted = new Set<EngineId>();

	/**
	 * A change of a conversation answered as made: the entry takes the change, with the answer's
	 * readable fields over it. The entry keeps its id: an answer naming another conversation is
	 * not merged.
	 */
	function replaceEntry(id: EngineId, answer: unknown, changes: Partial<Conversation>) {
		const record = echoed(answer, changes, readConversation, id);
		state.conversations = state.conversations.map((c) => (c.id === id ? { ...c, ...record } : c));
	}

	/** No conversation open: nothing of the one shown before is shown or addressed any more. */
	function closeConversation() {
		state.conversation = null;
		state.generationCards = [];
	}

	/**
	 * Lists the conversations again (the answer of the latest request wins). `keepOpen` keeps
	 * the open conversation open even when the new list does not hold it (the refresh after a
	 * turn).
	 */
	async function loadConversations(options: { keepOpen?: boolean } = {}) {
		const listing = lists.start();
		state.loadingConversations = true;
		try {
			const list = await engine.listConversations({ limit: 100, search: state.searchText });
			if (!listing.current) return;
			state.conversations = readConversations(list);
			const first = state.conversations[0];
			const open = state.conversation;
			if (open === null && first && isEngineId(first.id)) {
				await selectConversation(first.id);
			} else if (open !== null && !options.keepOpen && !state.conversations.some((c) => c.id === open.id)) {
				closeConversation();
			}
		} catch (err) {
			console.warn('[Chat] Failed to load conversations:', err);
			if (listing.current) state.conversations = [];
		} finally {
			if (listing.current) state.loadingConversations = false;
		}
	}

	function setSearch(text: string) {
		state.searchText = text;
		clearTimeout(searchTimer);
		searchTimer = setTimeout(() => void loadConversations(), SEARCH_DELAY_MS);
	}

	/**
	 * Opens a conversation: a new record, shown empty of messages until its list is in; the
	 * open one again is a reload that keeps its record. Only the latest load of a record
	 * fills it. When the first load fails, the page goes back to the conversation it showed
	 * (none when that one was deleted meanwhile); a failed reload closes the conversation,
	 * unless `keepOnFailure`. The failure goes to the caller.
	 */
	function open(id: EngineId, options: { keepOnFailure?: boolean } = {}): { record: OpenConversation; loaded: Promise<void> } {
		let record = state.conversation;
		if (record === null || record.id !== id) {
			const shown = record?.loaded ? record : (record?.returnTo ?? null);
			record = new OpenConversation(id, shown);
			state.conversation = record;
		}
		return { record, loaded: load(record, options) };
	}

	function load(record: OpenConversation, options: { keepOnFailure?: boolean }): Promise<void> {
		// Only the latest load of a record fills it.
		const read = record.loads.start();
		const loading = (async () => {
			let detail;
			try {
				const answer = await engine.getConversation(record.id);
				// A 204 is a conversation with nothing in it; any other answer that is no record fails.
				detail = answer === undefined ? {} : required(readConversationDetail(answer));
			} catch (err) {
				if (read.current) {
					record.loadEnded();
					if (state.conversation === record && !record.loaded) goBack(record);
					else if (state.conversation === record && !options.keepOnFailure) closeConversation();
				}
				throw err;
			}
			if (!read.current) return; // a later load of it fills it
			record.takeLoad(detail.messages ?? [], detail.overrides ?? {});
			record.loadEnded();
			// A turn's view belongs to the list it was sent from.
			if (state.turnView === record) state.turnView = null;
			if (state.conversation === record) {
				state.generationCards = [];
				state.streamingText = '';
				state.sidebarOpen = false;
			}
		})();
		record.load = loading;
		return loading;
	}

	// The first load of the open conversation failed: the conversation shown before is open
	// again, unless it was deleted meanwhile.
	function goBack(record: OpenConversation) {
		const back = record.returnTo;
		if (back !== null && !deleted.has(back.id)) state.conversation = back;
		else closeConversation();
	}

	function selectConversation(id: EngineId, options: { keepOnFailure?: boolean } = {}): Promise<void> {
		return open(id, options).loaded;
	}

	/**
	 * Once the record's list is in and no load of it is under way. Fails when its last load
	 * failed, or when it was never loaded.
	 */
	async function arrived(record: OpenConversation): Promise<void> {
		for (let loading = record.load; loading !== null; loading = record.load) {
			try {
				await loading;
			} catch (err) {
				if (record.load === null) throw err;
			}
		}
		if (!record.loaded) throw new Error('The conversation is not loaded');
	}

	/** Whether nothing may be sent to the record's conversation any more: it was deleted. */
	function gone(record: OpenConversation): boolean {
		return deleted.has(record.id);
	}

	/** Opens a conversation from the sidebar: a failure is not reported. */
	function openConversation(id: EngineId) {
		selectConversation(id).catch(() => {});
	}

	/** A new conversation, listed and opened; an answer without its id fails (nothing to open). */
	async function createAndOpen(): Promise<OpenConversation> {
		const conv = required(readConversation(await engine.createConversation({ title: NEW_CONVERSATION_TITLE })));
		const id = conv.id;
		if (!isEngineId(id)) throw new OddAnswer();
		state.conversations = [conv, ...state.conversations];
		const { record, loaded } = open(id);
		await loaded;
		return record;
	}

	async function startNewChat() {
		try {
			await createAndOpen();
		} catch {
			// not reported
		}
	}

	/** The open conversation, or a new one when none is open. */
	async function ensureOpen(): Promise<OpenConversation> {
		return state.conversation ?? createAndOpen();
	}

	async function ensureConversation(): Promise<EngineId> {
		return (await ensureOpen()).id;
	}

	async function togglePin(conv: DeepReadonly<Conversation>) {
		const id = conv.id;
		if (!isEngineId(id)) return;
		const changes = { pinned: !conv.pinned };
		try {
			replaceEntry(id, await engine.updateConversation(id, changes), changes);
		} catch {
			// not reported; the list stays
		}
	}

	async function renameConversation(conv: DeepReadonly<Conversation>) {
		const answer = deps.prompt('Rename conversation', conv.title || NEW_CONVERSATION_TITLE);
		if (answer === null || answer.trim() === '') return;
		const id = conv.id;
		if (!isEngineId(id)) return;
		const changes = { title: answer.trim() };
		try {
			replaceEntry(id, await engine.updateConversation(id, changes), changes);
		} catch {
			// not reported; the list stays
		}
	}

	async function removeConversation(conv: DeepReadonly<Conversation>) {
		const name = conv.title ? `"${conv.title}"` : 'conversation';
		if (!(await deps.confirm(`Delete ${name}?`))) return;
		const id = conv.id;
		if (!isEngineId(id)) return;
		try {
			await engine.deleteConversation(id);
		} catch {
			return; // not reported; the list stays
		}
		deleted.add(id);
		state.conversations = state.conversations.filter((c) => c.id !== id);
		if (state.conversation?.id === id) {
			closeConversation();
			const next = state.conversations[0];
			if (next && isEngineId(next.id)) openConversation(next.id);
		}
	}

	/** The page is left: a typed search is not loaded any more. */
	function stopSearch() {
		clearTimeout(searchTimer);
	}

	return {
		replaceEntry,
		closeConversation,
		loadConversations,
		setSearch,
		open,
		selectConversation,
		arrived,
		gone,
		openConversation,
		startNewChat,
		ensureOpen,
		ensureConversation,
		togglePin,
		renameConversation,
		removeConversation,
		stopSearch
	};
}

export type Conversations = ReturnType<typeof createConversations>;
