// The Chat page's state and actions for one visit: conversations, agents, settings,
// extraction to the studio, and the streamed turn; each part in its own file.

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
	readModelsAnswer,
	updateMessage
} from '$lib/api/backendClient';
import { goto } from '$app/navigation';
import { askConfirm } from '$lib/confirm.svelte';
import { createPageMessage } from '$lib/pageMessage.svelte';
import { readStorage, STORAGE_KEYS } from '$lib/storage';
import type { GenerationParams } from '$lib/studio/generationParams';
import { defineStore, type DeepReadonly } from '$lib/stores/store';
import { studioStore } from '$lib/stores/studio.svelte';
import { initialChatState, type ChatContext, type ChatState } from './chatContext';
import { createConversations } from './chatConversations';
import { createChatSettings } from './chatSettings.svelte';
import { createTurn } from './chatTurn';

export { storedCount, type ConversationMessage } from './chatContext';
export { SEARCH_DELAY_MS } from './chatConversations';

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

export function createChatPage(deps: ChatPageDeps) {
	const { engine } = deps;
	const state: ChatState = $state(initialChatState());
	/** The error banner. */
	const banner = createPageMessage();
	let left = false;

	function showError(text: string) {
		banner.show(text, 'error');
	}

	const context: ChatContext = { ...deps, state, showError, left: () => left };
	const conversations = createConversations(context);
	const settings = createChatSettings(context, conversations);
	const turn = createTurn(context, conversations);

	/** Starts the visit: the stored switch, the list and the model name. */
	function open() {
		state.autoGenerate = deps.storage.get(STORAGE_KEYS.autoGenerate) === 'true';
		void conversations.loadConversations();
		void loadModelName();
	}

	async function loadModelName() {
		try {
			const answer = readModelsAnswer(await engine.getModels());
			const models = answer?.models ?? [];
			const model = models.find((m) => m.id === answer?.default_model) ?? models[0];
			if (model) state.modelName = model.name ?? '';
		} catch {
			// no badge
		}
	}

	/** Leaving the page: a turn in flight is aborted and the timers stop. */
	function leave() {
		left = true;
		turn.abort();
		conversations.stopSearch();
		banner.clear();
	}

	return defineStore(
		state,
		{
			open,
			leave,
			loadModelName,
			loadConversations: conversations.loadConversations,
			setSearch: conversations.setSearch,
			selectConversation: conversations.selectConversation,
			openConversation: conversations.openConversation,
			startNewChat: conversations.startNewChat,
			ensureConversation: conversations.ensureConversation,
			togglePin: conversations.togglePin,
			renameConversation: conversations.renameConversation,
			removeConversation: conversations.removeConversation,
			...settings,
			setInput: turn.setInput,
			submitInput: turn.submitInput,
			sendContent: turn.sendContent,
			autoTitle: turn.autoTitle,
			editMessage: turn.editMessage,
			removeMessage: turn.removeMessage,
			/** The key of a message's view in the open conversation. */
			viewKey: (id: string | undefined) => state.conversation?.viewKey(id) ?? id
		},
		{
			banner: () => banner,
			errorText: () => banner.current?.text ?? null,
			activeConversationId: () => state.conversation?.id ?? null,
			/** The open conversation's list is in: its messages (or the empty state) are shown. */
			listed: () => state.conversation === null || state.conversation.loaded,
			messages: () => state.conversation?.messages ?? [],
			/** The open conversation's messages; none while it loads. */
			shownMessages: () => (state.conversation?.loaded ? state.conversation.messages : []),
			overrides: () => state.conversation?.overrides ?? state.overridesWithoutConversation,
			/** A turn runs, and the list shown is not the one it was sent from. */
			turnElsewhere: () => state.isSending && state.turnView !== state.conversation
		}
	);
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
