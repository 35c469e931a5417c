// Conversations and their messages.

import { get, nonEmpty, send, seg, withQuery } from '../request';
import type { ChatOverrides, Conversation, ConversationDetail } from '../types';

export interface ConversationFilter {
	limit: number;
	offset?: number | null;
	pinned?: boolean | null;
	session_id?: string | null;
	search?: string | null;
}

export function listConversations(filter: ConversationFilter): Promise<Conversation[]> {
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

export const getConversation = (id: string) => get<ConversationDetail>(`/conversations/${seg(id)}`);

export function createConversation(arg?: string | Record<string, unknown>): Promise<Conversation> {
	const body = typeof arg === 'string' ? { title: arg } : (arg ?? { title: 'New Conversation' });
	return send('POST', '/conversations', body);
}

export const updateConversation = (
	id: string,
	changes: { title?: string; pinned?: boolean; overrides?: ChatOverrides }
) => send<Conversation>('PUT', `/conversations/${seg(id)}`, changes);

export const deleteConversation = (id: string) => send<unknown>('DELETE', `/conversations/${seg(id)}`);

export const updateMessage = (id: string, index: number, content: string) =>
	send<unknown>('PUT', `/conversations/${seg(id)}/messages/${seg(index)}`, { content, role: 'user' });

export const deleteMessage = (id: string, index: number) =>
	send<unknown>('DELETE', `/conversations/${seg(id)}/messages/${seg(index)}`);
