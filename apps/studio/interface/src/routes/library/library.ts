// The Library page's rules that need no DOM: paging, the list query, the shown formats, and
// the bodies of batch edit, the details form, variations and exports.

import { trackSeconds } from '$lib/api/records';
import type { LibraryTrack } from '$lib/api/types';
import type { DeepReadonly } from '$lib/stores/store';

type Track = DeepReadonly<LibraryTrack>;

export const LIBRARY_PAGE_SIZE = 24;

export const SORT_OPTIONS = [
	{ value: 'created_at', label: 'Date Added' },
	{ value: 'updated_at', label: 'Last Modified' },
	{ value: 'title', label: 'Title' },
	{ value: 'artist', label: 'Artist' },
	{ value: 'rating', label: 'Rating' },
	{ value: 'duration_seconds', label: 'Duration' }
] as const;

export type SortOrder = 'asc' | 'desc';
export type LibraryView = 'grid' | 'list';

/** How many pages `count` matching tracks fill (at least one). */
export const totalPagesOf = (count: number): number => Math.max(1, Math.ceil(count / LIBRARY_PAGE_SIZE));

/** Most numbered page buttons the pagination bar shows at once. */
const WINDOW = 7;

/** The page numbers the pagination bar offers around `current`. */
export function pageWindow(current: number, total: number): number[] {
	const count = Math.min(total, WINDOW);
	const first = total <= WINDOW || current <= 4 ? 1 : current >= total - 3 ? total - WINDOW + 1 : current - 3;
	return Array.from({ length: count }, (_, i) => first + i).filter((n) => n >= 1 && n <= total);
}

export interface ListQuery {
	query: string;
	genre: string;
	artist: string;
	sortBy: string;
	sortOrder: SortOrder;
	currentPage: number;
}

/** The `listTracks` filter of a page: the search and filters only when set. */
export function trackFilter(q: ListQuery): Record<string, string | number> {
	return {
		...(q.query !== '' && { search: q.query }),
		...(q.genre !== '' && { genre: q.genre }),
		...(q.artist !== '' && { artist: q.artist }),
		sort_by: q.sortBy,
		sort_order: q.sortOrder,
		limit: LIBRARY_PAGE_SIZE,
		offset: (q.currentPage - 1) * LIBRARY_PAGE_SIZE
	};
}

export const BATCH_FIELDS = ['genre', 'artist', 'album', 'mood'] as const;
export type BatchField = (typeof BATCH_FIELDS)[number];
export type BatchFields = Record<BatchField, string>;

export const emptyBatchFields = (): BatchFields => ({ genre: '', artist: '', album: '', mood: '' });

/** The batch edit's changes: each field that holds more than spaces, trimmed. */
export function batchUpdates(fields: BatchFields): Partial<BatchFields> {
	const updates: Partial<BatchFields> = {};
	for (const key of BATCH_FIELDS) {
		const value = fields[key].trim();
		if (value !== '') updates[key] = value;
	}
	return updates;
}

/** "{n} track" or "{n} tracks". */
export const trackCountText = (n: number): string => `${n} ${n === 1 ? 'track' : 'tracks'}`;

/** Minutes, a colon and two-digit seconds; "--:--" for none or 0. */
export function formatDuration(seconds: number | null | undefined): string {
	if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '--:--';
	const whole = Math.floor(seconds);
	return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export const trackDuration = (track: Track): string => formatDuration(trackSeconds(track));

function formatDate(value: string | null | undefined, options: Intl.DateTimeFormatOptions): string {
	if (!value) return '';
	const date = new Date(value);
	if (Number.isNaN(date.getTime())) return '';
	try {
		return date.toLocaleString('en-US', options);
	} catch {
		return '';
	}
}

/** "Mar 5, 2026"; nothing when missing or unreadable. */
export const formatAddedDate = (value: string | null | undefined): string =>
	formatDate(value, { month: 'short', day: 'numeric', year: 'numeric' });

/** "Mar 5, 2026, 4:07 PM"; nothing when missing or unreadable. */
export const formatAddedDateTime = (value: string | null | undefined): string =>
	formatDate(value, { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' });

/** A file size, 1024-based: "512 B", "1.5 KB", "3.0 MB". */
export function formatSize(bytes: number): string {
	if (bytes < 1024) return `${bytes} B`;
	if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
	return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The tags as chips: a list as it is; a text split at commas, trimmed, empty parts dropped. */
export function tagList(tags: DeepReadonly<string[]> | string | null | undefined): string[] {
	if (typeof tags !== 'string') return [...(tags ?? [])];
	return tags
		.split(',')
		.map((t) => t.trim())
		.filter((t) => t !== '');
}

export const showTitle = (track: Track): string => track.title || 'Untitled';
export const showArtist = (track: Track): string => track.artist || 'AI Generated';

// ---- track details ---------------------------------------------------------------------------

export const EXPORT_FORMATS = ['mp3', 'wav', 'flac', 'm4a'] as const;
export type ExportFormat = (typeof EXPORT_FORMATS)[number];

/** Sent with every export, whatever the format. */
export const EXPORT_OPTIONS = { bitrate: '192k', sample_rate: 44100 } as const;

export const EDIT_FIELDS = ['title', 'artist', 'album', 'genre', 'mood', 'tags', 'lyrics', 'notes', 'bpm', 'key'] as const;
export type EditField = (typeof EDIT_FIELDS)[number];
export type EditForm = Record<EditField, string>;

export const emptyEditForm = (): EditForm =>
	Object.fromEntries(EDIT_FIELDS.map((k) => [k, ''])) as EditForm;

/** The edit form filled from a track. */
export function editFormFrom(track: Track): EditForm {
	const tags = track.tags;
	return {
		title: track.title ?? '',
		artist: track.artist ?? '',
		album: track.album ?? '',
		genre: track.genre ?? '',
		mood: track.mood ?? '',
		tags: typeof tags === 'string' ? tags : (tags ?? []).join(', '),
		lyrics: track.lyrics ?? '',
		notes: track.notes ?? '',
		bpm: track.bpm ? String(track.bpm) : '',
		key: track.key ?? ''
	};
}

/**
 * The changes a save sends: every field that is not empty, as typed; `bpm` as the base-10
 * integer its text begins with, left out when that is 0 or no number. Empty fields are not
 * sent, so a save never clears a field.
 */
export function editChanges(form: EditForm): Partial<LibraryTrack> {
	const changes: Record<string, string | number> = {};
	for (const key of EDIT_FIELDS) {
		const value = form[key];
		if (value === '') continue;
		if (key === 'bpm') {
			const bpm = Number.parseInt(value, 10);
			if (Number.isFinite(bpm) && bpm !== 0) changes.bpm = bpm;
		} else {
			changes[key] = value;
		}
	}
	return changes as Partial<LibraryTrack>;
}

export const VARIATION_DEFAULT_GENRE = 'pop';

/** The variation request: the genre (or "pop") and the track's timing as it holds it. */
export function variationBody(track: Track) {
	const body: { target_genre: string; bpm?: number | null; key?: string | null; duration?: number | null } = {
		target_genre: track.genre || VARIATION_DEFAULT_GENRE
	};
	if ('bpm' in track) body.bpm = track.bpm ?? null;
	if ('key' in track) body.key = track.key ?? null;
	if ('duration_seconds' in track || 'duration' in track) body.duration = trackSeconds(track) ?? null;
	return body;
}

/**
 * A name the engine suggests for a saved file, reduced to a plain file name: no folders, no
 * control characters, no leading or trailing spaces and dots; `fallback` when nothing is left.
 */
export function safeFileName(name: unknown, fallback: string): string {
	const text = typeof name === 'string' ? name : '';
	const base = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
	// eslint-disable-next-line no-control-regex
	const plain = base.replace(/[\u0000-\u001f\u007f-\u009f]/g, '').replace(/^[\s.]+|[\s.]+$/g, '');
	return plain === '' ? fallback : plain;
}
