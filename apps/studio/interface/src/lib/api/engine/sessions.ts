// Studio sessions.

import { get, nonEmpty, send, seg, withQuery } from '../request';
import type { EngineId } from '../types';

export interface SessionFilter {
	search?: string | null;
	limit: number;
	offset?: number | null;
}

export const listSessions = (filter: SessionFilter) =>
	get(
		withQuery('/sessions', [
			['search', nonEmpty(filter.search)],
			['limit', filter.limit],
			['offset', filter.offset]
		])
	);

export const createSession = (body: { name?: string; description?: string; parameters?: unknown }) =>
	send('POST', '/sessions', body);

export const deleteSession = (id: EngineId) => send('DELETE', `/sessions/${seg(id)}`);
