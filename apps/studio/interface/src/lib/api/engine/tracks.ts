// The library's tracks: listing, changes, files, lyrics, artwork and credits.

import { API_PREFIX } from '../config';
import { absoluteUrl, engineCredentials, get, send, sendFile, seg, withQuery, type QueryValue } from '../request';
import type { EngineId, LibraryTrack, TrackCredit } from '../types';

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
