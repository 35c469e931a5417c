// The Chat page's turn: sending a message and reading the streamed reply; editing and
// deleting the messages of the open conversation.

import type { EngineId } from '$lib/api/types';
import { whileBusy } from '$lib/busy';
import { errorMessage } from '$lib/errors';
import { storedCount, type ChatContext, type ConversationMessage } from './chatContext';
import type { Conversations } from './chatConversations';
import {
	applyStreamEvent,
	chatOptions,
	newMessageId,
	newTurnProgress,
	NEW_CONVERSATION_TITLE,
	readEventStream,
	titleFromText
} from './stream';

export function createTurn(deps: ChatContext, conversations: Conversations) {
	const { engine, state, showError } = deps;
	const { arrivedList, ensureConversation, loadConversations, replaceEntry, selectConversation, settled } = conversations;
	let turnAbort: AbortController | null = null;
	// The open conversation whose list may not be the engine's: the reload after a failed turn
	// failed. Its edits and deletes load it again first, and find their message there.
	let unsure: EngineId | null = null;

	function setInput(text: string) {
		state.inputText = text;
	}

	async function submitInput(fieldText = '') {
		await sendContent(state.inputText.trim() !== '' ? state.inputText : fieldText);
	}

	async function autoTitle(id: EngineId, text: string) {
		const entry = state.conversations.find((c) => c.id === id);
		if (!entry || (entry.title && entry.title !== NEW_CONVERSATION_TITLE)) return;
		try {
			const changes = { title: titleFromText(text) };
			replaceEntry(id, await engine.updateConversation(id, changes), changes);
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
		let conversationId: EngineId | null = null;
		let sent: ConversationMessage | null = null;
		let storedBefore = 0;
		try {
			conversationId = await ensureConversation();
			// A conversation still loading is sent to once its list is in: the first message and
			// the positions are its own, and its answer does not replace the message.
			const list = await arrivedList(conversationId);
			if (controller.signal.aborted) throw controller.signal.reason;
			const first = list.length === 0;
			storedBefore = storedCount(list);
			sent = { id: newMessageId(), role: 'user', content, created_at: new Date().toISOString() };
			state.turnElsewhere = !settled(conversationId);
			if (!state.turnElsewhere) state.messages = [...state.messages, sent];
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
					const reply: ConversationMessage = {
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
			if (deps.left()) return; // the page is gone: nothing more is shown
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
	async function reloadAfterFailedTurn(id: EngineId, sent: ConversationMessage, storedBefore: number) {
		const unsent = state.messages.filter((m) => m.unsent);
		try {
			await selectConversation(id, { keepOnFailure: true });
		} catch {
			// The conversation stays open as it was, the message kept and marked unsent.
			if (state.activeConversationId === id) {
				unsure = id;
				state.messages = state.messages.map((m) => (m.id === sent.id ? { ...m, unsent: true as const } : m));
			}
			return;
		}
		if (state.activeConversationId !== id) return;
		if (unsure === id) unsure = null;
		const stored = state.messages.length > storedBefore;
		state.messages = [...state.messages, ...unsent, ...(stored ? [] : [{ ...sent, unsent: true as const }])];
	}

	/**
	 * The engine's position of the stored message shown at `index`. Only the open
	 * conversation's own list is addressed. While that list may not be the engine's (a reload
	 * is under way, or the reload after a failed turn failed), the action waits for the
	 * engine's list (loading it again when none is under way) and finds the message there by
	 * its id; a failed load fails the action, shown in the banner when this action loaded it.
	 */
	async function enginePosition(id: EngineId, index: number): Promise<number> {
		if (state.loadedConversationId !== id) throw new Error('The conversation is still loading');
		if (unsure !== id && settled(id)) return index;
		const target = state.messages.filter((m) => !m.unsent)[index];
		if (unsure === id) {
			try {
				await selectConversation(id, { keepOnFailure: true });
			} catch (err) {
				showError(errorMessage(err, 'Failed to load the conversation'));
				throw err;
			}
			unsure = null;
		}
		const list = await arrivedList(id);
		const position = target === undefined ? -1 : list.findIndex((m) => m.id === target.id);
		if (position < 0) throw new Error('The message is no longer in the conversation');
		return position;
	}

	async function editMessage(index: number, text: string) {
		const id = state.activeConversationId;
		if (id === null) return;
		await engine.updateMessage(id, await enginePosition(id, index), text);
		await selectConversation(id);
	}

	async function removeMessage(index: number) {
		const id = state.activeConversationId;
		if (id === null) return;
		try {
			await engine.deleteMessage(id, await enginePosition(id, index));
			await selectConversation(id);
		} catch {
			// not reported; the list stays
		}
	}

	/** The page is left: a turn in flight is aborted. */
	function abort() {
		turnAbort?.abort();
	}

	return { setInput, submitInput, sendContent, autoTitle, editMessage, removeMessage, abort };
}
