import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LibraryTrack } from '$lib/api/types';

import { API_PREFIX, DEFAULT_ENGINE_URL } from '$lib/api/backendClient';
import { createPlayerStore } from './player.svelte';

let audios: HTMLAudioElement[];

/** A player whose engine is the page's own origin, or the desktop's local engine. */
function freshPlayer(desktop = false) {
	const base = desktop ? DEFAULT_ENGINE_URL : '';
	return createPlayerStore((id) => `${base}${API_PREFIX}/tracks/${encodeURIComponent(id)}/audio`);
}

beforeEach(() => {
	audios = [];
	const create = document.createElement.bind(document);
	vi.spyOn(document, 'createElement').mockImplementation((tag: string, options?: ElementCreationOptions) => {
		const el = create(tag, options);
		if (tag === 'audio') audios.push(el as HTMLAudioElement);
		return el;
	});
	// jsdom plays nothing: starting and pausing only report their events, as a browser does.
	vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
		this.dispatchEvent(new Event('play'));
		return Promise.resolve();
	});
	vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
		this.dispatchEvent(new Event('pause'));
	});
});

afterEach(() => {
	vi.restoreAllMocks();
	delete window.__PLOVEX__;
});

const tracks: LibraryTrack[] = [1, 2, 3, 4, 5].map((n) => ({ id: `t${n}`, audio_url: `/api/v1/studio/tracks/t${n}/audio` }));

/** Moves the element's clock as playback would. */
function playedTo(seconds: number) {
	const el = audios[0]!;
	el.currentTime = seconds;
	el.dispatchEvent(new Event('timeupdate'));
}

describe('playerStore', () => {
	it('makes one audio element on first use and follows its events', async () => {
		const player = freshPlayer();
		player.pause();
		expect(audios).toHaveLength(0);
		player.loadTrack({ id: 't1', duration_seconds: 30 });
		player.loadTrack({ id: 't2' });
		expect(audios).toHaveLength(1);
		expect(player.isPlaying).toBe(true);
		expect(player.currentTrack).toMatchObject({ id: 't2', duration: 0 });
		player.toggle();
		expect(player.isPlaying).toBe(false);
		player.toggle();
		expect(player.isPlaying).toBe(true);
	});

	it.each([
		{ name: 'an engine path plays from the engine (browser)', desktop: false, track: { id: 'x/1', audio_url: '/api/v1/studio/tracks/x/audio' }, src: '/api/v1/studio/tracks/x%2F1/audio' },
		{ name: 'an engine path plays from the engine (desktop)', desktop: true, track: { id: 't', audio_url: '/api/v1/studio/tracks/t/audio' }, src: 'http://localhost:8000/api/v1/studio/tracks/t/audio' },
		{ name: 'no source falls back to the track audio', desktop: true, track: { id: 't' }, src: 'http://localhost:8000/api/v1/studio/tracks/t/audio' },
		{ name: 'a full URL plays as it is', desktop: true, track: { id: 't', audio_url: 'https://cdn.example/a.mp3' }, src: 'https://cdn.example/a.mp3' },
		{ name: 'audioUrl comes first, then audio_url, then file_url', desktop: false, track: { audioUrl: '', audio_url: '', file_url: 'https://f.example/x.wav' }, src: 'https://f.example/x.wav' }
	])('source: $name', async ({ desktop, track, src }) => {
		const player = freshPlayer(desktop);
		player.loadTrack(track);
		expect(player.currentTrack?.audioUrl).toBe(src);
		expect(audios[0]!.getAttribute('src')).toBe(src);
	});

	it('duration prefers duration, then duration_seconds', async () => {
		const player = freshPlayer();
		player.loadTrack({ id: 'a', duration: 12, duration_seconds: 30 });
		expect(player.currentTrack?.duration).toBe(12);
		player.loadTrack({ id: 'b', duration_seconds: 30 });
		expect(player.currentTrack?.duration).toBe(30);
	});

	it('previous restarts after 3 s, else steps back, else does nothing', async () => {
		const player = freshPlayer();
		player.loadQueue(tracks, 2);
		playedTo(3.5);
		player.previous();
		expect([player.queueIndex, player.currentTime, audios[0]!.currentTime]).toEqual([2, 0, 0]);
		playedTo(2);
		player.previous();
		expect(player.queueIndex).toBe(1);
		expect(player.currentTrack?.id).toBe('t2');
		player.loadQueue(tracks, 0);
		playedTo(2);
		player.previous();
		expect([player.queueIndex, player.currentTrack?.id]).toEqual([0, 't1']);
	});

	it('next moves on until the last position, where it pauses; the end of a track runs next', async () => {
		const player = freshPlayer();
		player.loadQueue(tracks, 3);
		player.next();
		expect([player.queueIndex, player.currentTrack?.id, player.isPlaying]).toEqual([4, 't5', true]);
		audios[0]!.dispatchEvent(new Event('ended'));
		expect([player.queueIndex, player.currentTrack?.id, player.isPlaying]).toEqual([4, 't5', false]);
	});

	it('a track loaded outside the queue leaves the queue where it was', async () => {
		const player = freshPlayer();
		player.loadQueue(tracks);
		player.loadTrack({ id: 'other' });
		expect([player.queue.length, player.queueIndex, player.currentTrack?.id]).toEqual([5, 0, 'other']);
		audios[0]!.dispatchEvent(new Event('ended'));
		expect([player.queueIndex, player.currentTrack?.id]).toEqual([1, 't2']);
	});

	it('clamps the volume and keeps it across loads', async () => {
		const player = freshPlayer();
		expect(player.volume).toBe(0.8);
		player.setVolume(1.7);
		expect(player.volume).toBe(1);
		player.setVolume(-0.2);
		expect(player.volume).toBe(0);
		player.setVolume(0.3);
		player.loadTrack({ id: 't1' });
		expect(audios[0]!.volume).toBeCloseTo(0.3);
		player.setVolume(0.6);
		expect(audios[0]!.volume).toBeCloseTo(0.6);
	});

	it('a refused start leaves isPlaying false', async () => {
		const player = freshPlayer();
		vi.mocked(HTMLMediaElement.prototype.play).mockImplementation(() => Promise.reject(new DOMException('denied', 'NotAllowedError')));
		player.loadTrack({ id: 't1' });
		await Promise.resolve();
		expect(player.isPlaying).toBe(false);
	});
});
