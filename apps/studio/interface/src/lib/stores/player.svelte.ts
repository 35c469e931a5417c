// The page's one audio player: current track, queue and the audio element's state.

import { isEngineId, playerDuration, trackAudioSource, trackAudioUrl } from '$lib/api/backendClient';
import type { EngineId, LibraryTrack } from '$lib/api/types';
import { defineStore, type DeepReadonly } from './store';

type Track = DeepReadonly<LibraryTrack>;

interface PlayerState {
	currentTrack: LibraryTrack | null;
	isPlaying: boolean;
	currentTime: number;
	duration: number;
	volume: number;
	queue: LibraryTrack[];
	queueIndex: number;
}

/** Where a track plays from: its own URL, or the engine's audio address for engine paths. */
export function sourceOf(track: Track, audioUrlOf: (id: EngineId) => string = trackAudioUrl): string {
	let source = trackAudioSource(track);
	if (isEngineId(track.id) && (source === '' || source.startsWith('/api/'))) source = audioUrlOf(track.id);
	return source;
}

/** `audioUrlOf` gives the engine's audio address of a track id. */
export function createPlayerStore(audioUrlOf: (id: EngineId) => string = trackAudioUrl) {
	const state: PlayerState = $state({
		currentTrack: null,
		isPlaying: false,
		currentTime: 0,
		duration: 0,
		volume: 0.8,
		queue: [],
		queueIndex: -1
	});

	let audio: HTMLAudioElement | null = null;

	/** The audio element, made on first use (only where a document exists). */
	function element(): HTMLAudioElement | null {
		if (audio || typeof document === 'undefined') return audio;
		const el = document.createElement('audio');
		el.addEventListener('timeupdate', () => (state.currentTime = el.currentTime));
		el.addEventListener('loadedmetadata', () => (state.duration = el.duration));
		el.addEventListener('ended', () => next());
		el.addEventListener('pause', () => (state.isPlaying = false));
		el.addEventListener('play', () => (state.isPlaying = true));
		audio = el;
		return el;
	}

	function startPlayback(el: HTMLAudioElement) {
		// A refused start is not reported: no play event comes, so isPlaying stays false.
		try {
			const started = el.play();
			if (started && typeof started.catch === 'function') started.catch(() => {});
		} catch {
			/* the element could not start */
		}
	}

	function loadTrack(track: Track) {
		const el = element();
		const source = sourceOf(track, audioUrlOf);
		// A copy of the caller's record: the player's state never shares objects with a view.
		state.currentTrack = { ...$state.snapshot(track as LibraryTrack), audioUrl: source, duration: playerDuration(track) };
		if (!el) return;
		el.src = source;
		el.volume = state.volume;
		startPlayback(el);
	}

	function loadQueue(tracks: readonly Track[], start = 0) {
		state.queue = tracks.map((t) => $state.snapshot(t as LibraryTrack));
		state.queueIndex = start;
		const track = tracks[start];
		if (tracks.length > 0 && track) loadTrack(track);
	}

	function play() {
		const el = element();
		if (el) startPlayback(el);
	}

	function pause() {
		audio?.pause();
	}

	function toggle() {
		if (state.isPlaying) pause();
		else play();
	}

	function seek(seconds: number) {
		const el = element();
		if (el) el.currentTime = seconds;
		state.currentTime = seconds;
	}

	function setVolume(value: number) {
		const clamped = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
		state.volume = clamped;
		if (audio) audio.volume = clamped;
	}

	function next() {
		const upcoming = state.queue[state.queueIndex + 1];
		if (state.queueIndex < state.queue.length - 1 && upcoming) {
			state.queueIndex += 1;
			loadTrack(upcoming);
		} else {
			pause();
		}
	}

	function previous() {
		if (state.currentTime > 3) {
			seek(0);
			return;
		}
		const earlier = state.queue[state.queueIndex - 1];
		if (state.queueIndex > 0 && earlier) {
			state.queueIndex -= 1;
			loadTrack(earlier);
		}
	}

	return defineStore(state, {
		loadTrack,
		loadQueue,
		play,
		pause,
		toggle,
		seek,
		setVolume,
		next,
		previous
	});
}

export type PlayerStore = ReturnType<typeof createPlayerStore>;

export const playerStore: PlayerStore = createPlayerStore();
