// Generation modes, the backends that can run them, and the rules of each mode's inputs.

import { trackSeconds } from '$lib/api/backendClient';
import type { LibraryTrack } from '$lib/api/types';
import type { DeepReadonly } from '$lib/stores/store';
import type { GenerationParams } from '$lib/studio/generationParams';

export type BackendFamily = 'local' | 'cloud' | 'server' | 'auto';

export interface GenerationModeInfo {
	id: string;
	label: string;
	description: string;
	backends: readonly BackendFamily[];
}

const ANY_BACKEND: readonly BackendFamily[] = ['local', 'cloud', 'server', 'auto'];
const REMOTE_ONLY: readonly BackendFamily[] = ['cloud', 'server'];

export const GENERATION_MODES: readonly GenerationModeInfo[] = [
	{ id: 'text', label: 'Text to Music', description: 'Generate new music from a text description.', backends: ANY_BACKEND },
	{
		id: 'cover',
		label: 'Cover / Style Transfer',
		description: "Create a new version using a reference track's style.",
		backends: ANY_BACKEND
	},
	{ id: 'continue', label: 'Continue', description: 'Extend an existing track with new audio.', backends: ANY_BACKEND },
	{
		id: 'repaint',
		label: 'Repaint',
		description: 'Regenerate a specific time range within an existing track.',
		backends: REMOTE_ONLY
	},
	{
		id: 'extract',
		label: 'Extract Stems',
		description: 'Isolate individual instruments or stems from a mix.',
		backends: ANY_BACKEND
	},
	{
		id: 'lego',
		label: 'Stem Builder',
		description: 'Generate a new stem that fits with existing tracks.',
		backends: REMOTE_ONLY
	},
	{
		id: 'auto_complete',
		label: 'Auto-Complete',
		description: 'Automatically fill in missing instruments for a partial mix.',
		backends: REMOTE_ONLY
	}
];

export const UNAVAILABLE_DESCRIPTION = 'Requires a remote generation server or ACE Music Cloud';

/** The mode of an id; an id outside the table reads as Text to Music. */
export const modeInfo = (id: string): GenerationModeInfo =>
	GENERATION_MODES.find((m) => m.id === id) ?? GENERATION_MODES[0]!;

/** A mode's label on narrow screens: the first word of its label. */
export const shortLabel = (mode: GenerationModeInfo): string => mode.label.split(' ')[0]!;

/** "local", "cloud" and "auto" stand for themselves; every "server:{id}" is a server. */
export function backendFamily(backend: string): BackendFamily | string {
	return backend.startsWith('server:') ? 'server' : backend;
}

/** Whether a mode can run on a backend (a mode id outside the table never can). */
export function isModeAvailable(modeId: string, backend: string): boolean {
	const mode = GENERATION_MODES.find((m) => m.id === modeId);
	return mode !== undefined && (mode.backends as readonly string[]).includes(backendFamily(backend));
}

/** The server id of a "server:{id}" backend (the text after the first "server:"), else null. */
export const serverIdOf = (backend: string): string | null =>
	backend.startsWith('server:') ? backend.slice('server:'.length) : null;

/** Choosing Text to Music clears every mode input in one step. */
export const TEXT_MODE_RESET = {
	reference_track_id: null,
	source_track_id: null,
	source_audio_path: '',
	repaint_start: 0,
	repaint_end: -1,
	extract_stems: [],
	lego_instruction: ''
} satisfies Partial<GenerationParams>;

type Track = DeepReadonly<LibraryTrack>;

/** A track's id as the track pickers hold it: as text, like an option's value. */
const chosenTrackId = (track: Track | undefined): string | null => track?.id ?? null;

/** Continue: the source track, and twice its length (at most 180 s) when it has one. */
export function continueSource(track: Track | undefined): Partial<GenerationParams> {
	const seconds = track ? trackSeconds(track) : undefined;
	const preset: Partial<GenerationParams> = { source_track_id: chosenTrackId(track) };
	if (seconds) preset.duration = Math.round(Math.min(180, 2 * seconds));
	return preset;
}

/** Repaint: the source track, and its length as the end of the region (-1 without one). */
export function repaintSource(track: Track | undefined): Partial<GenerationParams> {
	const seconds = track ? trackSeconds(track) : undefined;
	return { source_track_id: chosenTrackId(track), repaint_end: seconds ? Math.round(seconds) : -1 };
}

/** The stems after one is switched: added at the end, or taken out. */
export function toggleStem(stems: readonly string[], stem: string): string[] {
	return stems.includes(stem) ? stems.filter((s) => s !== stem) : [...stems, stem];
}

/** A repaint time: "End" when negative, else minutes and two-digit seconds, both rounded down. */
export function regionTime(seconds: number): string {
	if (seconds < 0) return 'End';
	const whole = Math.floor(seconds);
	return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export const REPAINT_SCALE_SECONDS = 300;

/** Where the repaint region's bar starts and how wide it is, in percent of the 300 s scale. */
export function regionBar(start: number, end: number): { left: number; width: number } {
	const left = Math.max(0, (start / REPAINT_SCALE_SECONDS) * 100);
	const right = end < 0 ? 100 : Math.min(100, (end / REPAINT_SCALE_SECONDS) * 100);
	return { left, width: Math.max(0, right - left) };
}

/** A track in a track list: "title - artist", with their fall-backs. */
export const trackOptionLabel = (track: Track): string =>
	`${track.title || 'Untitled'} - ${track.artist || 'AI Generated'}`;
