// What the Chat page's parts share: the page's state for one visit and its helpers.

import type { ChatMessage, ChatOverrides, Conversation, ExtractedParams } from '$lib/api/backendClient';
import { DEFAULT_AGENT, type AgentId } from './agents';
import type { ChatPageDeps } from './chatPage.svelte';
import type { OpenConversation } from './openConversation.svelte';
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
		/** The open conversation, replaced as a whole when another one (or none) is opened. */
		conversation: null as OpenConversation | null,
		/**
		 * The overrides while no conversation is open (an agent chosen before the first send);
		 * the conversation that the next send creates brings its own.
		 */
		overridesWithoutConversation: {} as ChatOverrides,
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
		/**
		 * The conversation whose list shows the running turn: none once another one (or none)
		 * is opened, or once a load replaced that list.
		 */
		turnView: null as OpenConversation | null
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
