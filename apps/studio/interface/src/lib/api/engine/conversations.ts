// Conversations and their messages.

import {
	fieldsOf,
	nested,
	nestedList,
	readFlag,
	readId,
	readListOf,
	readNumber,
	readRecord,
	readText,
	type Shape
} from '../read';
import { get, nonEmpty, send, seg, withQuery } from '../request';
import type { ChatMessage, ChatOverrides, Conversation, ConversationDetail, EngineId, MessageTrack } from '../types';

const conversationShape: Shape<Conversation> = {
	id: readId,
	title: readText,
	pinned: readFlag,
	updated_at: readText,
	message_count: readNumber
};

/** A conversation record, or null when the value is no record. */
export const readConversation = (value: unknown): Conversation | null => readRecord(value, conversationShape);

/** A list of conversations: the entries that are records; anything that is no list gives none. */
export const readConversations = (value: unknown): Conversation[] => readListOf(value, readConversation) ?? [];

const overridesShape: Shape<ChatOverrides> = {
	system_prompt: readText,
	temperature: readNumber,
	top_p: readNumber,
	max_tokens: readNumber
};

const messageTrackShape: Shape<MessageTrack> = { id: readId, title: readText, genre: readText };

/** What a message's content is shown as: a text as it is, anything else as its JSON text. */
export function contentText(content: unknown): string {
	if (typeof content === 'string') return content;
	if (content === undefined || content === null) return '';
	try {
		return JSON.stringify(content) ?? String(content);
	} catch {
		return String(content);
	}
}

const messageShape: Shape<Omit<ChatMessage, 'unreadable'>> = {
	id: readId,
	role: readText,
	content: (value) => (value === undefined ? undefined : contentText(value)),
	timestamp: readText,
	created_at: readText,
	edited: readFlag,
	tracks: nestedList(messageTrackShape)
};

/**
 * One entry of a conversation's messages. An entry that is no record still holds its position
 * (the index edits and deletions send): it becomes a placeholder that offers no action.
 */
export const readMessage = (value: unknown): ChatMessage =>
	readRecord(value, messageShape) ?? { unreadable: true, content: contentText(value) };

/** A conversation with its messages, every position of the engine's list kept; null when no record. */
export function readConversationDetail(value: unknown): ConversationDetail | null {
	const fields = fieldsOf(value);
	if (fields === null) return null;
	const messages = readListOf(fields.messages, readMessage);
	const overrides = nested(overridesShape)(fields.overrides);
	return { ...(messages && { messages }), ...(overrides && { overrides }) };
}

export interface ConversationFilter {
	limit: number;
	offset?: number | null;
	pinned?: boolean | null;
	session_id?: string | null;
	search?: string | null;
}

export function listConversations(filter: ConversationFilter): Promise<unknown> {
	return get(
		withQuery('/conversations', [
			['limit', filter.limit],
			['offset', filter.offset],
			['pinned', filter.pinned],
			['session_id', nonEmpty(filter.session_id)],
			['search', nonEmpty(filter.search)]
		])
	);
}

export const getConversation = (id: EngineId) => get(`/conversations/${seg(id)}`);

export function createConversation(arg?: string | Record<string, unknown>): Promise<unknown> {
	const body = typeof arg === 'string' ? { title: arg } : (arg ?? { title: 'New Conversation' });
	return send('POST', '/conversations', body);
}

export const updateConversation = (
	id: EngineId,
	changes: { title?: string; pinned?: boolean; overrides?: ChatOverrides }
) => send('PUT', `/conversations/${seg(id)}`, changes);

export const deleteConversation = (id: EngineId) => send('DELETE', `/conversations/${seg(id)}`);

export const updateMessage = (id: EngineId, index: number, content: string) =>
	send('PUT', `/conversations/${seg(id)}/messages/${seg(index)}`, { content, role: 'user' });

export const deleteMessage = (id: EngineId, index: number) =>
	send('DELETE', `/conversations/${seg(id)}/messages/${seg(index)}`);
