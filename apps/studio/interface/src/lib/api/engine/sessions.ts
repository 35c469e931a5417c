// Studio sessions.

import { get, nonEmpty, send, seg, withQuery } from '../request';
import type { StudioSession } from '../types';

export interface SessionFilter {
	search?: string | null;
	limit: number;
	offset?: number | null;
}

export const listSessions = (filter: SessionFilter) =>
	get<{ sessions?: StudioSession[] }>(
		withQuery('/sessions', [
			['search', nonEmpty(filter.search)],
			['limit', filter.limit],
			['offset', filter.offset]
		])
	);

export const createSession = (body: { name?: string; description?: string; parameters?: unknown }) =>
	send<StudioSession>('POST', '/sessions', body);

export const deleteSession = (id: string) => send<unknown>('DELETE', `/sessions/${seg(id)}`);
