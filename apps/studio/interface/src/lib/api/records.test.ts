import { describe, expect, it } from 'vitest';
import {
	messageTime,
	playerDuration,
	trackAudioSource,
	trackCreatedAt,
	trackSeconds,
	variantLength
} from './records';
import type { LibraryTrack } from './types';

describe('record readers: the first name that holds a value wins', () => {
	const lengths: { track: LibraryTrack; seconds: number | undefined; variant: number; player: number }[] = [
		{ track: { duration_seconds: 95, duration: 30 }, seconds: 95, variant: 95, player: 30 },
		{ track: { duration: 30 }, seconds: 30, variant: 30, player: 30 },
		{ track: { duration_seconds: 95 }, seconds: 95, variant: 95, player: 95 },
		{ track: {}, seconds: undefined, variant: 1, player: 0 },
		// Zero is a value, not a gap: the chain does not pass it over.
		{ track: { duration_seconds: 0, duration: 30 }, seconds: 0, variant: 0, player: 30 }
	];
	it.each(lengths)('lengths of $track', ({ track, seconds, variant, player }) => {
		expect(trackSeconds(track)).toBe(seconds);
		expect(variantLength(track)).toBe(variant);
		expect(playerDuration(track)).toBe(player);
	});

	it.each([
		{ track: { created_at: '2026-03-05', createdAt: '2020-01-01' }, expected: '2026-03-05' },
		{ track: { createdAt: '2020-01-01' }, expected: '2020-01-01' },
		{ track: {}, expected: undefined }
	])('added date of $track', ({ track, expected }) => {
		expect(trackCreatedAt(track)).toBe(expected);
	});

	it.each([
		{ track: { audioUrl: 'a', audio_url: 'b', file_url: 'c' }, expected: 'a' },
		{ track: { audioUrl: '', audio_url: 'b', file_url: 'c' }, expected: 'b' },
		{ track: { audio_url: '', file_url: 'c' }, expected: 'c' },
		{ track: { audio_url: '' }, expected: '' },
		{ track: {}, expected: '' }
	])('audio source of $track', ({ track, expected }) => {
		expect(trackAudioSource(track)).toBe(expected);
	});

	it.each([
		{ message: { timestamp: 't', created_at: 'c' }, expected: 't' },
		{ message: { created_at: 'c' }, expected: 'c' },
		{ message: {}, expected: undefined }
	])('time of message $message', ({ message, expected }) => {
		expect(messageTime(message)).toBe(expected);
	});
});
