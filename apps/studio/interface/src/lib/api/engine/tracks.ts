// The library's tracks: listing, changes, files, lyrics, artwork and credits.

import { API_PREFIX } from '../config';
import { absoluteUrl, engineCredentials, get, send, sendFile, seg, withQuery, type QueryValue } from '../request';
import {
	fieldsOf,
	readFlag,
	readId,
	readListOf,
	readNullableNumber,
	readNumber,
	readRecord,
	readText,
	readTextList,
	type Shape
} from '../read';
import type { AudioAnalysis, EngineId, ExportResult, LibraryTrack, TrackCredit } from '../types';

/** A credit: a record whose name and role are texts (a missing one is empty); else null. */
export function readCredit(value: unknown): TrackCredit | null {
	const credit = readRecord(value, { name: readText, role: readText });
	return credit === null ? null : { name: credit.name ?? '', role: credit.role ?? '' };
}

const trackShape: Shape<LibraryTrack> = {
	id: readId,
	title: readText,
	artist: readText,
	album: readText,
	genre: readText,
	mood: readText,
	bpm: readNullableNumber,
	key: readText,
	tags: (value) => (typeof value === 'string' ? value : readTextList(value)),
	lyrics: readText,
	notes: readText,
	rating: readNumber,
	duration_seconds: readNumber,
	duration: readNumber,
	created_at: readText,
	createdAt: readText,
	file_format: readText,
	file_size_bytes: readNumber,
	lrc_url: readText,
	artwork_url: readText,
	credits: (value) => readListOf(value, readCredit),
	audio_url: readText,
	file_url: readText,
	audioUrl: readText
};

/** A track record, or null when the value is no record. */
export const readTrack = (value: unknown): LibraryTrack | null => readRecord(value, trackShape);

/** A list of tracks: the entries that are records (one per entry, repeated ids kept); else none. */
export const readTracks = (value: unknown): LibraryTrack[] => readListOf(value, readTrack) ?? [];

/** One page of the library: its tracks and the total the engine counts (0 when it gives none). */
export function readTrackPage(value: unknown): { tracks: LibraryTrack[]; total: number } {
	const page = readRecord(value, { tracks: readTracks, total: readNumber });
	return { tracks: page?.tracks ?? [], total: page?.total ?? 0 };
}

/** The genres the library holds, with their track counts: the entries that are records. */
export const readGenres = (value: unknown): { genre?: string; track_count?: number }[] =>
	readListOf(value, (entry) => readRecord(entry, { genre: readText, track_count: readNumber })) ?? [];

/** The artists the library holds, with their track counts: the entries that are records. */
export const readArtists = (value: unknown): { artist?: string; track_count?: number }[] =>
	readListOf(value, (entry) => readRecord(entry, { artist: readText, track_count: readNumber })) ?? [];

/** An export's answer; null when it is no record. */
export const readExportResult = (value: unknown): ExportResult | null =>
	readRecord(value, { download_url: readText, filename: readText });

/** An audio analysis; null when it is no record or gives none of its tempo, key and length. */
export function readAnalysis(value: unknown): AudioAnalysis | null {
	const analysis = readRecord(value, { bpm: readNumber, key: readText, duration: readNumber });
	if (analysis === null || Object.keys(analysis).length === 0) return null;
	return analysis;
}

/** The count a batch change answers in `field`: a whole number, else null (the answer names none). */
export function readCount(value: unknown, field: 'count' | 'updated_count'): number | null {
	const count = readNumber(fieldsOf(value)?.[field]);
	return count !== undefined && Number.isInteger(count) && count >= 0 ? count : null;
}

/** The artwork service's status: whether it says it is available. */
export const readServiceAvailable = (value: unknown): boolean =>
	readRecord(value, { available: readFlag })?.available === true;

export type TrackFilter = Record<string, QueryValue>;

export function listTracks(filter?: TrackFilter): Promise<unknown> {
	return get(filter ? withQuery('/tracks', Object.entries(filter)) : '/tracks');
}

export const updateTrack = (id: EngineId, changes: Partial<LibraryTrack>) =>
	send('PUT', `/tracks/${seg(id)}`, changes);

export const rateTrack = (id: EngineId, rating: number) => updateTrack(id, { rating });

export const deleteTrack = (id: EngineId) => send('DELETE', `/tracks/${seg(id)}`);

export const batchDeleteTracks = (ids: EngineId[]) =>
	send('POST', '/tracks/batch-delete', { track_ids: ids });

export const batchUpdateTracks = (ids: EngineId[], updates: Partial<LibraryTrack>) =>
	send('POST', '/tracks/batch-update', { track_ids: ids, updates });

export const listGenres = (_ignored?: unknown) => get('/genres');

export const listArtists = (_ignored?: unknown) => get('/artists');

export const importTrack = (file: Blob) => sendFile('/tracks/import', file);

export const analyzeAudio = (file: Blob) => sendFile('/analyze-audio', file);

export const exportTrack = (id: EngineId, options: { format?: string; bitrate?: string; sample_rate?: number }) =>
	send('POST', `/tracks/${seg(id)}/export`, options);

export const createVariation = (
	id: EngineId,
	body: { target_genre?: string; bpm?: number | null; key?: string | null; duration?: number | null }
) => send('POST', `/tracks/${seg(id)}/variation`, body);

/** Where a track's audio plays from (no request is made). */
export const trackAudioUrl = (id: EngineId) => absoluteUrl(`${API_PREFIX}/tracks/${seg(id)}/audio`);

export const generateLrc = (id: EngineId, force = false) =>
	send('POST', `/tracks/${seg(id)}/generate-lrc`, { force });

/** The timed lyrics of a track, or null when there are none or anything fails. */
export async function fetchLrc(id: EngineId): Promise<string | null> {
	try {
		const res = await fetch(absoluteUrl(`${API_PREFIX}/tracks/${seg(id)}/lrc`), {
			headers: { Accept: 'text/plain' },
			credentials: engineCredentials()
		});
		return res.ok ? await res.text() : null;
	} catch {
		return null;
	}
}

export const generateArtwork = (id: EngineId, _ignored?: unknown) =>
	send('POST', `/tracks/${seg(id)}/generate-artwork`, {});

export const getArtworkServiceStatus = () => get('/art-studio/status');

export const updateCredits = (id: EngineId, credits: TrackCredit[]) =>
	send('PUT', `/tracks/${seg(id)}/credits`, { credits });
