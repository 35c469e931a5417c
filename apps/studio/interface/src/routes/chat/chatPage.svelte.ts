// The Chat page's state and actions for one visit: conversations, agents, settings,
// extraction to the studio, and the streamed turn.

import {
	createConversation,
	deleteConversation,
	deleteMessage,
	extractParams,
	getConversation,
	getModels,
	listConversations,
	sendChatMessage,
	updateConversation,
	updateMessage,
	type ChatMessage,
	type ChatOverrides,
	type Conversation,
	type ExtractedParams
} from '$lib/api/backendClient';
import { goto } from '$app/navigation';
import { recordsOf } from '$lib/api/records';
import { whileBusy } from '$lib/busy';
import { askConfirm } from '$lib/confirm.svelte';
import { errorMessage } from '$lib/errors';
import { newestAnswer } from '$lib/newest';
import { createPageMessage } from '$lib/pageMessage.svelte';
import { readStorage, STORAGE_KEYS } from '$lib/storage';
import type { GenerationParams } from '$lib/studio/generationParams';
import { defineStore, type DeepReadonly } from '$lib/stores/store';
import { studioStore } from '$lib/stores/studio.svelte';
import { agentById, DEFAULT_AGENT, type AgentId } from './agents';
import { extractionPreset } from './settings';
import {
	applyStreamEvent,
	chatOptions,
	newMessageId,
	newTurnProgress,
	NEW_CONVERSATION_TITLE,
	readEventStream,
	titleFromText,
	type GenerationCard
} from './stream';

/**
 * A message as the page holds it: the engine's record, or a local one with its metadata.
 * `unsent` marks a user message of a failed turn that the engine did not store: it stays in
 * view, but has no position on the engine.
 */
export type PageMessage = ChatMessage & { metadata?: { tool_calls: Record<string, unknown>[] }; unsent?: true };

/** How many of the messages the engine holds: the positions edits and deletions count. */
export const storedCount = (messages: readonly { unsent?: true }[]): number => messages.filter((m) => !m.unsent).length;

export interface ChatEngine {
	listConversations: typeof listConversations;
	getConversation: typeof getConversation;
	createConversation: typeof createConversation;
	updateConversation: typeof updateConversation;
	deleteConversation: typeof deleteConversation;
	extractParams: typeof extractParams;
	getModels: typeof getModels;
	sendChatMessage: typeof sendChatMessage;
	updateMessage: typeof updateMessage;
	deleteMessage: typeof deleteMessage;
}

export interface ChatPageDeps {
	engine: ChatEngine;
	/** The web view's own text prompt: the answer, or null when cancelled. */
	prompt(message: string, proposed: string): string | null;
	/** A yes/no question. */
	confirm(message: string): Promise<boolean>;
	navigate(path: string): void;
	studio: {
		readonly params: DeepReadonly<GenerationParams>;
		applyPreset(partial: DeepReadonly<Partial<GenerationParams>>): void;
	};
	storage: { get(key: string): string | null; set(key: string, value: string): void };
}

export const SEARCH_DELAY_MS = 150;

export function createChatPage(deps: ChatPageDeps) {
	const { engine } = deps;
	const state = $state({
		conversations: [] as Conversation[],
		activeConversationId: null as string | null,
		messages: [] as PageMessage[],
		overrides: {} as ChatOverrides,
		searchText: '',
		loadingConversations: false,
		sidebarOpen: false,
		selectedAgent: DEFAULT_AGENT.id as AgentId,
		modelName: '',
		autoGenerate: false,
		settingsOpen: false,
		isExtracting: false,
		extracted: null as ExtractedParams | null,
		extractOpen: false,
		inputText: '',
		isSending: false,
		streamingText: '',
		/** The id the running turn's reply will have as a message. */
		replyId: '',
		generationCards: [] as GenerationCard[],
		/** The user opened another conversation (or none) during the running turn. */
		turnElsewhere: false
	});

	let turnAbort: AbortController | null = null;
	let searchTimer: ReturnType<typeof setTimeout> | undefined;
	/** The error banner. */
	const banner = createPageMessage();
	const lists = newestAnswer();
	const selections = newestAnswer();
	let left = false;

	function showError(text: string) {
		banner.show(text, 'error');
	}

	function replaceEntry(id: string, updated: Conversation) {
		state.conversations = state.conversations.map((c) => (c.id === id ? updated : c));
	}

	// No conversation open: nothing addresses messages by position any more.
	function closeConversation() {
		state.activeConversationId = null;
		state.messages = [];
		state.generationCards = [];
		if (state.isSending) state.turnElsewhere = true;
	}

	/** Starts the visit: the stored switch, the list and the model name. */
	function open() {
		state.autoGenerate = deps.storage.get(STORAGE_KEYS.autoGenerate) === 'true';
		void loadConversations();
		void loadModelName();
	}

	async function loadModelName() {
		try {
			const answer = await engine.getModels();
			const models = answer.models ?? [];
			const model = models.find((m) => m.id === answer.default_model) ?? models[0];
			if (model) state.modelName = model.name ?? '';
		} catch {
			// no badge
		}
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
			state.conversations = recordsOf(list);
			const first = state.conversations[0];
			const active = state.activeConversationId;
			if (active === null && first?.id) {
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
	 * Opens a conversation. Only the latest request's answer is shown. On failure the page
	 * goes back to the conversation it showed (or, when reloading that same one, closes it),
	 * so no messages are ever held under another conversation's id; the failure goes to the
	 * caller.
	 */
	async function selectConversation(id: string) {
		const selection = selections.start();
		const previous = state.activeConversationId;
		state.activeConversationId = id;
		let detail;
		try {
			detail = await engine.getConversation(id);
		} catch (err) {
			if (selection.current) {
				if (previous !== id) state.activeConversationId = previous;
				else closeConversation();
			}
			throw err;
		}
		if (!selection.current) return;
		state.messages = Array.isArray(detail?.messages) ? detail.messages : [];
		state.overrides = detail?.overrides ?? {};
		state.generationCards = [];
		state.streamingText = '';
		if (state.isSending) state.turnElsewhere = true;
		state.sidebarOpen = false;
	}

	/** Opens a conversation from the sidebar: a failure is not reported. */
	function openConversation(id: string) {
		selectConversation(id).catch(() => {});
	}

	async function createAndOpen(): Promise<string> {
		const conv = await engine.createConversation({ title: NEW_CONVERSATION_TITLE });
		const id = conv.id ?? '';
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

	async function ensureConversation(): Promise<string> {
		return state.activeConversationId ?? createAndOpen();
	}

	async function togglePin(conv: DeepReadonly<Conversation>) {
		const id = conv.id ?? '';
		try {
			replaceEntry(id, await engine.updateConversation(id, { pinned: !conv.pinned }));
		} catch {
			// not reported; the list stays
		}
	}

	async function renameConversation(conv: DeepReadonly<Conversation>) {
		const answer = deps.prompt('Rename conversation', conv.title || NEW_CONVERSATION_TITLE);
		if (answer === null || answer.trim() === '') return;
		const id = conv.id ?? '';
		try {
			replaceEntry(id, await engine.updateConversation(id, { title: answer.trim() }));
		} catch {
			// not reported; the list stays
		}
	}

	async function removeConversation(conv: DeepReadonly<Conversation>) {
		const name = conv.title ? `"${conv.title}"` : 'conversation';
		if (!(await deps.confirm(`Delete ${name}?`))) return;
		const id = conv.id ?? '';
		try {
			await engine.deleteConversation(id);
		} catch {
			return; // not reported; the list stays
		}
		state.conversations = state.conversations.filter((c) => c.id !== id);
		if (state.activeConversationId === id) {
			closeConversation();
			const next = state.conversations[0];
			if (next?.id) openConversation(next.id);
		}
	}

	function storeOverrides() {
		const id = state.activeConversationId;
		if (id === null) return;
		const overrides = $state.snapshot(state.overrides) as ChatOverrides;
		engine.updateConversation(id, { overrides }).catch(() => {});
	}

	function selectAgent(id: AgentId) {
		state.selectedAgent = id;
		state.overrides = { ...state.overrides, system_prompt: agentById(id).systemPromptHint };
		storeOverrides();
	}

	function setAutoGenerate(on: boolean) {
		state.autoGenerate = on;
		deps.storage.set(STORAGE_KEYS.autoGenerate, on ? 'true' : 'false');
	}

	function setSidebarOpen(open: boolean) {
		state.sidebarOpen = open;
	}

	function setSettingsOpen(open: boolean) {
		state.settingsOpen = open;
	}

	/** "Save Settings": the new overrides, kept with the open conversation on the engine too. */
	function saveSettings(overrides: ChatOverrides) {
		state.overrides = { ...overrides };
		state.settingsOpen = false;
		storeOverrides();
	}

	async function extractToStudio() {
		const id = state.activeConversationId;
		if (id === null) return;
		await whileBusy(
			state,
			'isExtracting',
			async () => {
				state.extracted = await engine.extractParams(id, { message_count: storedCount(state.messages) });
				state.extractOpen = true;
			},
			(err) => showError(errorMessage(err, 'Extraction failed'))
		);
	}

	/** "Send to The Engineer". */
	async function sendToEngineer() {
		selectAgent('engineer');
		await extractToStudio();
	}

	function closeExtraction() {
		state.extractOpen = false;
		state.extracted = null;
	}

	function applyExtraction() {
		if (!state.extracted) return;
		deps.studio.applyPreset(extractionPreset(state.extracted, deps.studio.params));
		closeExtraction();
		deps.navigate('/studio');
	}

	/** Escape: the innermost open layer closes. */
	function closeTopDialog() {
		if (state.extractOpen) closeExtraction();
		else if (state.settingsOpen) state.settingsOpen = false;
		else if (state.sidebarOpen) state.sidebarOpen = false;
	}

	// --- the turn ---------------------------------------------------------------------------

	function setInput(text: string) {
		state.inputText = text;
	}

	async function submitInput(fieldText = '') {
		await sendContent(state.inputText.trim() !== '' ? state.inputText : fieldText);
	}

	async function autoTitle(id: string, text: string) {
		const entry = state.conversations.find((c) => c.id === id);
		if (!entry || (entry.title && entry.title !== NEW_CONVERSATION_TITLE)) return;
		try {
			replaceEntry(id, await engine.updateConversation(id, { title: titleFromText(text) }));
		} catch {
			// the title stays
		}
	}

	/**
	 * One turn. The reply belongs to the conversation it was sent to: when the user opens
	 * another conversation meanwhile, nothing of the turn is shown there, and the turn's own
	 * conversation is reloaded from the engine if it is open again at the end.
	 */
	async function sendContent(text: string) {
		const content = text.trim();
		if (content !== '') await whileBusy(state, 'isSending', () => runTurn(content));
	}

	async function runTurn(content: string) {
		state.inputText = '';
		state.streamingText = '';
		state.generationCards = [];
		state.turnElsewhere = false;
		state.replyId = newMessageId();
		const controller = new AbortController();
		turnAbort = controller;
		let conversationId: string | null = null;
		let sent: PageMessage | null = null;
		let storedBefore = 0;
		try {
			conversationId = await ensureConversation();
			if (controller.signal.aborted) throw controller.signal.reason;
			const first = state.messages.length === 0;
			storedBefore = storedCount(state.messages);
			sent = { id: newMessageId(), role: 'user', content, created_at: new Date().toISOString() };
			state.messages = [...state.messages, sent];
			state.turnElsewhere = state.activeConversationId !== conversationId;
			if (first) void autoTitle(conversationId, content);
			const options = chatOptions(state.overrides, state.autoGenerate);
			const res = await engine.sendChatMessage(conversationId, content, options, controller.signal);
			if (!res.ok || !res.body) throw new Error(`Stream failed: ${res.status}`);
			const turn = newTurnProgress();
			await readEventStream(res.body, (event) => {
				const change = applyStreamEvent(turn, event);
				if (state.turnElsewhere) return;
				if (change === 'text') state.streamingText = turn.replyText;
				else if (change === 'card' && turn.card) state.generationCards = [turn.card];
			});
			if (!state.turnElsewhere) {
				if (turn.replyText.trim() !== '') {
					const reply: PageMessage = {
						id: state.replyId,
						role: 'assistant',
						content: turn.replyText,
						created_at: new Date().toISOString()
					};
					if (turn.toolCalls.length > 0) reply.metadata = { tool_calls: turn.toolCalls };
					state.messages = [...state.messages, reply];
					// The reply is shown once: as the message now, not also as the growing text.
					state.streamingText = '';
				}
			} else if (state.activeConversationId === conversationId) {
				await selectConversation(conversationId).catch(() => {});
			}
			await loadConversations({ keepOpen: true });
		} catch (err) {
			if (left) return; // the page is gone: nothing more is shown
			console.error('[Chat] sendContent error:', err);
			showError(errorMessage(err, 'Failed to send message'));
			if (conversationId !== null && sent !== null && state.activeConversationId === conversationId) {
				await reloadAfterFailedTurn(conversationId, sent, storedBefore);
			}
		} finally {
			if (turnAbort === controller) turnAbort = null;
			state.streamingText = '';
			state.turnElsewhere = false;
		}
	}

	/**
	 * After a failed turn the engine's list replaces the local one, so positions match the
	 * engine's before any edit or delete. The user's message stays in view all the same: when
	 * the engine did not store it, it is kept after the engine's list, marked unsent, with the
	 * earlier unsent ones.
	 */
	async function reloadAfterFailedTurn(id: string, sent: PageMessage, storedBefore: number) {
		const unsent = state.messages.filter((m) => m.unsent);
		try {
			await selectConversation(id);
		} catch {
			return;
		}
		if (state.activeConversationId !== id) return;
		const stored = state.messages.length > storedBefore;
		state.messages = [...state.messages, ...unsent, ...(stored ? [] : [{ ...sent, unsent: true as const }])];
	}

	async function editMessage(index: number, text: string) {
		const id = state.activeConversationId;
		if (id === null) return;
		await engine.updateMessage(id, index, text);
		await selectConversation(id);
	}

	async function removeMessage(index: number) {
		const id = state.activeConversationId;
		if (id === null) return;
		try {
			await engine.deleteMessage(id, index);
			await selectConversation(id);
		} catch {
			// not reported; the list stays
		}
	}

	/** Leaving the page: a turn in flight is aborted and the timers stop. */
	function leave() {
		left = true;
		turnAbort?.abort();
		clearTimeout(searchTimer);
		banner.clear();
	}

	return defineStore(state, {
		open,
		leave,
		loadConversations,
		loadModelName,
		setSearch,
		selectConversation,
		openConversation,
		startNewChat,
		ensureConversation,
		togglePin,
		renameConversation,
		removeConversation,
		selectAgent,
		setAutoGenerate,
		setSidebarOpen,
		setSettingsOpen,
		saveSettings,
		extractToStudio,
		sendToEngineer,
		closeExtraction,
		applyExtraction,
		closeTopDialog,
		setInput,
		submitInput,
		sendContent,
		autoTitle,
		editMessage,
		removeMessage
	}, {
		banner: () => banner,
		errorText: () => banner.current?.text ?? null
	});
}

export type ChatPage = ReturnType<typeof createChatPage>;

/** The page's dependencies in the application. */
export const chatPageDeps = (): ChatPageDeps => ({
	engine: {
		listConversations,
		getConversation,
		createConversation,
		updateConversation,
		deleteConversation,
		extractParams,
		getModels,
		sendChatMessage,
		updateMessage,
		deleteMessage
	},
	prompt: (message, proposed) => window.prompt(message, proposed),
	confirm: (message) => askConfirm({ title: 'Delete conversation', message, confirmLabel: 'Delete', danger: true }),
	navigate: (path) => void goto(path),
	studio: studioStore,
	storage: {
		get: readStorage,
		set: (key, value) => {
			try {
				localStorage.setItem(key, value);
			} catch {
				// storage refused: the switch lasts for this visit
			}
		}
	}
});
