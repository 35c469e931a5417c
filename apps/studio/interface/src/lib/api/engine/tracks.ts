// The library's tracks: listing, changes, files, lyrics, artwork and credits.

import { API_PREFIX } from '../config';
import { absoluteUrl, engineCredentials, get, send, sendFile, seg, withQuery, type QueryValue } from '../request';
import type { AudioAnalysis, ExportResult, LibraryTrack, TrackCredit } from '../types';

export type TrackFilter = Record<string, QueryValue>;

export function listTracks(filter?: TrackFilter): Promise<{ tracks?: LibraryTrack[]; total?: number }> {
	return get(filter ? withQuery('/tracks', Object.entries(filter)) : '/tracks');
}

export const updateTrack = (id: string, changes: Partial<LibraryTrack>) =>
	send<LibraryTrack>('PUT', `/tracks/${seg(id)}`, changes);

export const rateTrack = (id: string, rating: number) => updateTrack(id, { rating });

export const deleteTrack = (id: string) => send<unknown>('DELETE', `/tracks/${seg(id)}`);

export const batchDeleteTracks = (ids: string[]) =>
	send<{ count?: number }>('POST', '/tracks/batch-delete', { track_ids: ids });

export const batchUpdateTracks = (ids: string[], updates: Partial<LibraryTrack>) =>
	send<{ updated_count?: number }>('POST', '/tracks/batch-update', { track_ids: ids, updates });

export const listGenres = (_ignored?: unknown) => get<{ genre?: string; track_count?: number }[]>('/genres');

export const listArtists = (_ignored?: unknown) => get<{ artist?: string; track_count?: number }[]>('/artists');

export const importTrack = (file: Blob) => sendFile<unknown>('/tracks/import', file);

export const analyzeAudio = (file: Blob) => sendFile<AudioAnalysis>('/analyze-audio', file);

export const exportTrack = (id: string, options: { format?: string; bitrate?: string; sample_rate?: number }) =>
	send<ExportResult>('POST', `/tracks/${seg(id)}/export`, options);

export const createVariation = (
	id: string,
	body: { target_genre?: string; bpm?: number | null; key?: string | null; duration?: number | null }
) => send<unknown>('POST', `/tracks/${seg(id)}/variation`, body);

/** Where a track's audio plays from (no request is made). */
export const trackAudioUrl = (id: string) => absoluteUrl(`${API_PREFIX}/tracks/${seg(id)}/audio`);

export const generateLrc = (id: string, force = false) =>
	send<{ lrc_url?: string }>('POST', `/tracks/${seg(id)}/generate-lrc`, { force });

/** The timed lyrics of a track, or null when there are none or anything fails. */
export async function fetchLrc(id: string): Promise<string | null> {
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

export const generateArtwork = (id: string, _ignored?: unknown) =>
	send<{ artwork_url?: string }>('POST', `/tracks/${seg(id)}/generate-artwork`, {});

export const getArtworkServiceStatus = () => get<{ available?: boolean }>('/art-studio/status');

export const updateCredits = (id: string, credits: TrackCredit[]) =>
	send<unknown>('PUT', `/tracks/${seg(id)}/credits`, { credits });
