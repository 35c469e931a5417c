// Studio sessions.

import { get, nonEmpty, send, seg, withQuery } from '../request';
import {
	nested,
	readFlag,
	readId,
	readJoinedText,
	readListOf,
	readNullableNumber,
	readNumber,
	readRecord,
	readText
} from '../read';
import type { EngineId, StudioSession } from '../types';

/** A session record, or null when the value is no record. Tags sent as a list become one text. */
export const readSession = (value: unknown): StudioSession | null =>
	readRecord(value, {
		id: readId,
		name: readText,
		description: readText,
		parameters: nested({
			genre: readText,
			mood: readText,
			tempo: readNullableNumber,
			duration: readNumber,
			instrumental: readFlag,
			lyrics: readText,
			tags: readJoinedText,
			guidance_scale: readNumber,
			num_inference_steps: readNullableNumber,
			seed: readNullableNumber
		}),
		updated_at: readText,
		job_count: readNumber
	});

/** The sessions of `{sessions: [...]}`: the entries that are records; else none. */
export const readSessionList = (value: unknown): StudioSession[] =>
	readRecord(value, { sessions: (list) => readListOf(list, readSession) })?.sessions ?? [];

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
