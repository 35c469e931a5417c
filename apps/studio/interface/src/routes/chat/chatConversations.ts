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
import type { ChatContext, ConversationMessage } from './chatContext';
import { NEW_CONVERSATION_TITLE } from './stream';

export const SEARCH_DELAY_MS = 150;

export function createConversations(deps: ChatContext) {
	const { engine, state } = deps;
	let searchTimer: ReturnType<typeof setTimeout> | undefined;
	const lists = newestAnswer();
	const selections = newestAnswer();
	// The load under way of each conversation (the latest), until it has answered.
	const loads = new Map<EngineId, Promise<readonly ConversationMessage[]>>();

	/**
	 * A change of a conversation answered as made: the entry takes the change, with the answer's
	 * readable fields over it. The entry keeps its id: an answer naming another conversation is
	 * not merged.
	 */
	function replaceEntry(id: EngineId, answer: unknown, changes: Partial<Conversation>) {
		const record = echoed(answer, changes, readConversation, id);
		state.conversations = state.conversations.map((c) => (c.id === id ? { ...c, ...record } : c));
	}

	// No conversation open: nothing addresses messages by position any more, and no load
	// still under way shows its answer.
	function closeConversation() {
		selections.drop();
		state.activeConversationId = null;
		state.loadedConversationId = null;
		state.messages = [];
		state.generationCards = [];
		if (state.isSending) state.turnElsewhere = true;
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
			const active = state.activeConversationId;
			if (active === null && first && isEngineId(first.id)) {
				await selectConversation(first.id);
			} else if (active !== null && !options.keepOpen && !state.conversations.some((c) => c.id === active)) {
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
	 * Opens a conversation. Until its answer is in, the messages of the conversation shown
	 * before are neither shown nor addressed under its id; only the latest request's answer is
	 * shown. On failure the page goes back to the conversation it showed (or, when reloading
	 * that same one, closes it); the failure goes to the caller.
	 */
	function selectConversation(id: EngineId, options: { keepOnFailure?: boolean } = {}): Promise<void> {
		const selection = selections.start();
		state.activeConversationId = id;
		// A turn's view belongs to the list it was sent from.
		if (state.isSending && state.loadedConversationId !== id) state.turnElsewhere = true;
		const load = (async () => {
			let detail;
			try {
				const answer = await engine.getConversation(id);
				// A 204 is a conversation with nothing in it; any other answer that is no record fails.
				detail = answer === undefined ? {} : required(readConversationDetail(answer));
			} catch (err) {
				if (selection.current) {
					if (state.loadedConversationId !== id) state.activeConversationId = state.loadedConversationId;
					else if (!options.keepOnFailure) closeConversation();
				}
				throw err;
			}
			const messages: readonly ConversationMessage[] = detail.messages ?? [];
			if (selection.current) {
				state.loadedConversationId = id;
				state.messages = [...messages];
				state.overrides = detail.overrides ?? {};
				state.generationCards = [];
				state.streamingText = '';
				if (state.isSending) state.turnElsewhere = true;
				state.sidebarOpen = false;
			}
			return messages;
		})().finally(() => {
			if (loads.get(id) === load) loads.delete(id);
		});
		loads.set(id, load);
		return load.then(() => {});
	}

	/**
	 * The messages of conversation `id` as the engine holds them: the list shown, once every
	 * load of it under way has answered; the answer of its last load when another conversation
	 * was opened meanwhile. Fails when that load fails.
	 */
	async function arrivedList(id: EngineId): Promise<readonly ConversationMessage[]> {
		let answered: readonly ConversationMessage[] | null = null;
		for (let load = loads.get(id); load !== undefined; load = loads.get(id)) {
			try {
				answered = await load;
			} catch (err) {
				if (!loads.has(id)) throw err;
			}
		}
		if (state.loadedConversationId === id) return state.messages;
		if (answered === null) throw new Error('The conversation is not loaded');
		return answered;
	}

	/** The list shown is the engine's list of conversation `id`, and no load of it is under way. */
	function settled(id: EngineId): boolean {
		return state.loadedConversationId === id && state.activeConversationId === id && !loads.has(id);
	}

	/** Opens a conversation from the sidebar: a failure is not reported. */
	function openConversation(id: EngineId) {
		selectConversation(id).catch(() => {});
	}

	/** A new conversation, listed and opened; an answer without its id fails (nothing to open). */
	async function createAndOpen(): Promise<EngineId> {
		const conv = required(readConversation(await engine.createConversation({ title: NEW_CONVERSATION_TITLE })));
		const id = conv.id;
		if (!isEngineId(id)) throw new OddAnswer();
		state.conversations = [conv, ...state.conversations];
		await selectConversation(id);
		return id;
	}

	async function startNewChat() {
		try {
			await createAndOpen();
		} catch {
			// not reported
		}
	}

	async function ensureConversation(): Promise<EngineId> {
		return state.activeConversationId ?? createAndOpen();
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
		state.conversations = state.conversations.filter((c) => c.id !== id);
		if (state.activeConversationId === id) {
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
		selectConversation,
		arrivedList,
		settled,
		openConversation,
		startNewChat,
		ensureConversation,
		togglePin,
		renameConversation,
		removeConversation,
		stopSearch
	};
}

export type Conversations = ReturnType<typeof createConversations>;
