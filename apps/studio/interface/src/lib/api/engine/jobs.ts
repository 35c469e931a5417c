// Generation jobs.

import { toWireParams, type GenerationParams } from '$lib/studio/generationParams';
import { get, send, seg } from '../request';
import { fieldsOf, readId, readNumber, readRecord, readText } from '../read';
import type { EngineId, GenerationJob, LibraryTrack } from '../types';
import { readTracks } from './tracks';

/** The tracks of a finished job: `variants`, else `tracks`, when it is a list. */
function readJobResult(value: unknown): { variants?: LibraryTrack[]; tracks?: LibraryTrack[] } | undefined {
	const fields = fieldsOf(value);
	if (fields === null) return undefined;
	const result: { variants?: LibraryTrack[]; tracks?: LibraryTrack[] } = {};
	if (Array.isArray(fields.variants)) result.variants = readTracks(fields.variants);
	if (Array.isArray(fields.tracks)) result.tracks = readTracks(fields.tracks);
	return result;
}

/** A job record, or null when the value is no record. Its id may come as a text or a number. */
export const readJob = (value: unknown): GenerationJob | null =>
	readRecord(value, {
		id: readId,
		status: readText,
		stage: readText,
		progress: readNumber,
		message: readText,
		result: readJobResult
	});

export const generateMusic = (params: GenerationParams) =>
	send('POST', '/generate', { params: toWireParams(params), priority: 0 });

export const getJob = (id: EngineId) => get(`/jobs/${seg(id)}`);

export const cancelJob = (id: EngineId) => send('POST', `/jobs/${seg(id)}/cancel`);
