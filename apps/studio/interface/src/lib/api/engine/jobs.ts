// Generation jobs.

import { toWireParams, type GenerationParams } from '$lib/studio/generationParams';
import { get, send, seg } from '../request';
import { nested, readId, readListOf, readNumber, readRecord, readText } from '../read';
import type { EngineId, GenerationJob, LibraryTrack } from '../types';
import { readTrack } from './tracks';

/** The tracks of a finished job: its `variants` and its `tracks`, each when it is a list. */
const readTrackList = (value: unknown): LibraryTrack[] | undefined => readListOf(value, readTrack);

/** A job record, or null when the value is no record. Its id may come as a text or a number. */
export const readJob = (value: unknown): GenerationJob | null =>
	readRecord(value, {
		id: readId,
		status: readText,
		stage: readText,
		progress: readNumber,
		message: readText,
		result: nested({ variants: readTrackList, tracks: readTrackList })
	});

export const generateMusic = (params: GenerationParams) =>
	send('POST', '/generate', { params: toWireParams(params), priority: 0 });

export const getJob = (id: EngineId) => get(`/jobs/${seg(id)}`);

export const cancelJob = (id: EngineId) => send('POST', `/jobs/${seg(id)}/cancel`);
