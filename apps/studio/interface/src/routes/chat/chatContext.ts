// What the Chat page's parts share: the page's state for one visit and its helpers.

import type { ChatMessage, ChatOverrides, Conversation, EngineId, ExtractedParams } from '$lib/api/backendClient';
import { DEFAULT_AGENT, type AgentId } from './agents';
import type { ChatPageDeps } from './chatPage.svelte';
import type { GenerationCard } from './stream';

/**
 * A message of the open conversation as the page holds it: the engine's record, or a local
 * one with its metadata. `unsent` marks a user message of a failed turn that the engine did
 * not store: it stays in view, but has no position on the engine.
 */
export type ConversationMessage = ChatMessage & { metadata?: { tool_calls: Record<string, unknown>[] }; unsent?: true };

/** How many of the messages the engine holds: the positions edits and deletions count. */
export const storedCount = (messages: readonly { unsent?: true }[]): number => messages.filter((m) => !m.unsent).length;

export function initialChatState() {
	return {
		conversations: [] as Conversation[],
		activeConversationId: null as EngineId | null,
		/**
		 * The conversation whose list `messages` holds. It differs from the open one while the
		 * open one loads: its messages are then neither shown nor addressed.
		 */
		loadedConversationId: null as EngineId | null,
		messages: [] as ConversationMessage[],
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
	};
}

export type ChatState = ReturnType<typeof initialChatState>;

/** What every part of the page works with: the state, the dependencies and the helpers. */
export interface ChatContext extends ChatPageDeps {
	state: ChatState;
	/** Shows the error banner. */
	showError(text: string): void;
	/** Whether the page was left. */
	left(): boolean;
}
