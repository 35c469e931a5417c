// Readers of record fields that the engine may send under more than one name. Each chain is
// written once, here; pages and stores read the fields through these, never by hand.

import type { DeepReadonly } from '$lib/stores/store';
import type { ChatMessage, EngineId, LibraryTrack } from './types';

type Track = DeepReadonly<LibraryTrack>;

/** When the track was added: `created_at`, else `createdAt`. */
export const trackCreatedAt = (track: Track): string | undefined => track.created_at ?? track.createdAt;

/** The track's length in seconds as pages show it: `duration_seconds`, else `duration`. */
export const trackSeconds = (track: Track): number | undefined => track.duration_seconds ?? track.duration;

/** A studio result's length, the divisor of its play-head: `duration_seconds`, else `duration`, else 1. */
export const variantLength = (track: Track): number => trackSeconds(track) ?? 1;

/** The player's length of a track: `duration`, else `duration_seconds`, else 0. */
export const playerDuration = (track: Track): number => track.duration ?? track.duration_seconds ?? 0;

/** Where a track's audio is: the first non-empty of `audioUrl`, `audio_url`, `file_url`, else "". */
export const trackAudioSource = (track: Track): string =>
	[track.audioUrl, track.audio_url, track.file_url].find((s) => typeof s === 'string' && s !== '') ?? '';

/** When a chat message was written: `timestamp`, else `created_at`. */
export const messageTime = (message: DeepReadonly<ChatMessage>): string | undefined =>
	message.timestamp ?? message.created_at;

/** A chat message's text: its content when that is text, else the content's JSON text ("" for none). */
export function messageText(message: DeepReadonly<ChatMessage>): string {
	const content: unknown = message.content;
	if (typeof content === 'string') return content;
	if (content === undefined || content === null) return '';
	try {
		return JSON.stringify(content) ?? String(content);
	} catch {
		return String(content);
	}
}

/** The capabilities of a model or a server: the texts of a list, or one text; else none. */
export function capabilityList(value: unknown): string[] {
	if (typeof value === 'string') return value === '' ? [] : [value];
	return textsOf(value);
}

/** The record entries of a list answer, or null when the answer is no list at all. */
export const recordListOf = <T>(value: unknown): T[] | null => (Array.isArray(value) ? recordsOf<T>(value) : null);

/** The entries of a list answer that are texts; anything that is not a list gives none. */
export const textsOf = (value: unknown): string[] =>
	Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];

/** An answer a page can keep as a record: a JSON object, else null (a list, a text, null, nothing). */
export const asRecord = <T>(value: unknown): T | null =>
	typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as T) : null;

/**
 * An answer a call cannot use (a list or a text where a record was expected, a record without
 * the id an action needs). It carries no text of its own: the call fails with its own
 * fallback text, as any other failure of that call.
 */
export class OddAnswer extends Error {
	constructor() {
		super('');
		this.name = 'OddAnswer';
	}
}

/**
 * The record of an answer that should be one: the record itself, an empty record for a 204
 * (a success with nothing), and for anything else the call fails with `OddAnswer`.
 */
export function recordAnswer<T extends object>(answer: unknown): Partial<T> {
	if (answer === undefined) return {};
	const record = asRecord<T>(answer);
	if (record === null) throw new OddAnswer();
	return record;
}

/** The entries of a list answer that are records; anything that is not a list gives none. */
export const recordsOf = <T>(value: unknown): T[] =>
	Array.isArray(value) ? value.filter((entry): entry is T => asRecord<T>(entry) !== null) : [];

/** An id a request can name: a non-empty text or a finite number, as the engine sent it. */
export const isEngineId = (id: unknown): id is EngineId =>
	(typeof id === 'string' && id !== '') || (typeof id === 'number' && Number.isFinite(id));

/** A text the engine sent, else `fallback` (a number, a list, null, nothing). */
export const textOf = (value: unknown, fallback = ''): string => (typeof value === 'string' ? value : fallback);

/** A number the engine sent, else `fallback`. */
export const numberOf = (value: unknown, fallback = 0): number =>
	typeof value === 'number' && Number.isFinite(value) ? value : fallback;
