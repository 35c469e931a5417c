// Readers of decoded record fields that the engine may send under more than one name. Each
// chain is written once, here; pages and stores read the fields through these, never by hand.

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

/** A chat message's text ("" for none). */
export const messageText = (message: DeepReadonly<ChatMessage>): string => message.content ?? '';

/** Whether a decoded record has an id a request can name (the decoders leave a missing one out). */
export const isEngineId = (id: EngineId | null | undefined): id is EngineId => typeof id === 'string' && id !== '';
