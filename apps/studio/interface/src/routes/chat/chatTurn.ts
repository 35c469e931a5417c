// The Chat page's turn: sending a message and reading the streamed reply; editing and
// deleting the messages of the open conversation.

import type { EngineId } from '$lib/api/types';
import { whileBusy } from '$lib/busy';
import { errorMessage } from '$lib/errors';
import { storedCount, type ChatContext, type ConversationMessage } from './chatContext';
import type { Conversations } from './chatConversations';
import type { OpenConversation } from './openConversation.svelte';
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
	const { arrived, ensureOpen, gone, loadConversations, replaceEntry, selectConversation } = conversations;
	let turnAbort: AbortController | null = null;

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

	/** Reloads the record's conversation when it is still the open one. */
	async function reloadIfOpen(record: OpenConversation, options: { keepOnFailure?: boolean } = {}) {
		if (state.conversation === record) await selectConversation(record.id, options);
	}

	/**
	 * One turn. The turn belongs to the conversation it started on: its message goes there with
	 * that conversation's overrides, and when the user opens another conversation meanwhile,
	 * nothing of the turn is shown there; the turn's own conversation is reloaded from the
	 * engine if it is open again at the end.
	 */
	async function sendContent(text: string) {
		const content = text.trim();
		if (content !== '') await whileBusy(state, 'isSending', () => runTurn(content));
	}

	async function runTurn(content: string) {
		state.inputText = '';
		state.streamingText = '';
		state.generationCards = [];
		state.turnView = state.conversation;
		state.replyId = newMessageId();
		const controller = new AbortController();
		turnAbort = controller;
		let record: OpenConversation | null = null;
		let sent: ConversationMessage | null = null;
		let storedBefore = 0;
		// Nothing of the turn is shown once its conversation's list is not the one shown.
		const shown = () => record !== null && state.turnView === record && state.conversation === record;
		try {
			record = await ensureOpen();
			// A conversation still loading is sent to once its list is in: the first message and
			// the positions are its own, and its answer does not replace the message.
			await arrived(record);
			if (controller.signal.aborted) throw controller.signal.reason;
			if (gone(record)) throw new Error('The conversation was deleted');
			const first = record.messages.length === 0;
			storedBefore = storedCount(record.messages);
			sent = { id: newMessageId(), role: 'user', content, created_at: new Date().toISOString() };
			state.turnView = record.settled && state.conversation === record ? record : null;
			if (shown()) record.add(sent);
			if (first) void autoTitle(record.id, content);
			const options = chatOptions(record.overrides, state.autoGenerate);
			const res = await engine.sendChatMessage(record.id, content, options, controller.signal);
			if (!res.ok || !res.body) throw new Error(`Stream failed: ${res.status}`);
			const turn = newTurnProgress();
			await readEventStream(res.body, (event) => {
				const change = applyStreamEvent(turn, event);
				if (!shown()) return;
				if (change === 'text') state.streamingText = turn.replyText;
				else if (change === 'card' && turn.card) state.generationCards = [turn.card];
			});
			if (shown()) {
				if (turn.replyText.trim() !== '') {
					const reply: ConversationMessage = {
						id: state.replyId,
						role: 'assistant',
						content: turn.replyText,
						created_at: new Date().toISOString()
					};
					if (turn.toolCalls.length > 0) reply.metadata = { tool_calls: turn.toolCalls };
					record.add(reply);
					// The reply is shown once: as the message now, not also as the growing text.
					state.streamingText = '';
				}
			} else if (state.conversation?.id === record.id) {
				await selectConversation(record.id).catch(() => {});
			}
			await loadConversations({ keepOpen: true });
		} catch (err) {
			if (deps.left()) return; // the page is gone: nothing more is shown
			console.error('[Chat] sendContent error:', err);
			showError(errorMessage(err, 'Failed to send message'));
			if (record !== null && sent !== null && state.conversation === record) {
				await reloadAfterFailedTurn(record, sent, storedBefore);
			}
		} finally {
			if (turnAbort === controller) turnAbort = null;
			state.streamingText = '';
			state.turnView = null;
		}
	}

	/**
	 * After a failed turn the engine's list replaces the local one, so positions match the
	 * engine's before any edit or delete. The user's message stays in view all the same: when
	 * the engine did not store it, it is kept after the engine's list, marked unsent, with the
	 * earlier unsent ones. Called while the record is the open one, which the reload keeps.
	 */
	async function reloadAfterFailedTurn(record: OpenConversation, sent: ConversationMessage, storedBefore: number) {
		const unsent = record.messages.filter((m) => m.unsent);
		try {
			await selectConversation(record.id, { keepOnFailure: true });
		} catch {
			// The conversation stays open as it was, the message kept and marked unsent.
			record.unsure = true;
			record.messages = record.messages.map((m) => (m.id === sent.id ? { ...m, unsent: true as const } : m));
			return;
		}
		record.unsure = false;
		const stored = record.messages.length > storedBefore;
		record.messages = [...record.messages, ...unsent, ...(stored ? [] : [{ ...sent, unsent: true as const }])];
	}

	/**
	 * The engine's position of the stored message shown at `index` of the open conversation.
	 * While its list may not be the engine's (a reload is under way, or the reload after a
	 * failed turn failed), the action waits for the engine's list (loading it again when none
	 * is under way) and finds the message there: by its id when the message came with the last
	 * load, by its place when it was added since. When the page cannot tell which entry it is,
	 * or the conversation is no longer the one shown, nothing is sent: the action fails. A
	 * failed load fails the action, shown in the banner when this action loaded it.
	 */
	async function enginePosition(record: OpenConversation, index: number): Promise<number> {
		if (!record.loaded) throw new Error('The conversation is still loading');
		if (record.settled) return index;
		const address = record.address(index);
		if (record.unsure) {
			try {
				await reloadIfOpen(record, { keepOnFailure: true });
			} catch (err) {
				showError(errorMessage(err, 'Failed to load the conversation'));
				throw err;
			}
			record.unsure = false;
		}
		await arrived(record);
		const position = address === null ? -1 : record.find(address);
		if (position < 0 || state.conversation !== record) throw new Error('The message is no longer in the conversation');
		return position;
	}

	async function editMessage(index: number, text: string) {
		const record = state.conversation;
		if (record === null) return;
		await engine.updateMessage(record.id, await enginePosition(record, index), text);
		await reloadIfOpen(record);
	}

	async function removeMessage(index: number) {
		const record = state.conversation;
		if (record === null) return;
		try {
			await engine.deleteMessage(record.id, await enginePosition(record, index));
			await reloadIfOpen(record);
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
