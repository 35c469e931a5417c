// Conversations and their messages.

import { get, nonEmpty, send, seg, withQuery } from '../request';
import type { ChatOverrides, EngineId } from '../types';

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
