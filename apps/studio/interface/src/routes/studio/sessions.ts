// What a studio session keeps of the parameters, and what loading one sets.

import type { SessionParameters, StudioSession } from '$lib/api/types';
import type { DeepReadonly } from '$lib/stores/store';
import type { GenerationParams } from '$lib/studio/generationParams';

type Params = DeepReadonly<GenerationParams>;

const missing = (v: unknown) => v === undefined || v === null || v === '' || v === 0;

/**
 * The parameters a session saves: genre, mood, tempo, lyrics, caption and inference steps when
 * they have a value (empty, null and 0 are left out), the seed whenever it is set (0 is a seed
 * like any other), and the length, the instrumental flag and the guidance always.
 */
export function sessionParameters(params: Params): SessionParameters {
	const out: SessionParameters = {};
	if (!missing(params.genre)) out.genre = params.genre;
	if (!missing(params.mood)) out.mood = params.mood;
	if (!missing(params.tempo)) out.tempo = params.tempo;
	out.duration = params.duration;
	out.instrumental = params.instrumental;
	if (!missing(params.lyrics)) out.lyrics = params.lyrics;
	if (!missing(params.tags)) out.tags = params.tags;
	out.guidance_scale = params.guidance_scale;
	if (!missing(params.num_inference_steps)) out.num_inference_steps = params.num_inference_steps;
	if (params.seed !== null && params.seed !== undefined) out.seed = params.seed;
	return out;
}

/**
 * The parameters a loaded session sets, in one step, each with its fall-back (a value of 0
 * counts as missing, but for the seed); null when the session has no parameters.
 */
export function sessionPreset(session: DeepReadonly<StudioSession>): Partial<GenerationParams> | null {
	const p = session.parameters;
	if (!p || typeof p !== 'object') return null;
	const or = <T>(value: T | null | undefined, fallback: T): T => (missing(value) ? fallback : (value as T));
	return {
		genre: or(p.genre, ''),
		mood: or(p.mood, ''),
		tempo: or(p.tempo, null),
		duration: or(p.duration, 60),
		instrumental: or(p.instrumental, false),
		lyrics: or(p.lyrics, ''),
		tags: or(p.tags, ''),
		guidance_scale: or(p.guidance_scale, 5),
		num_inference_steps: or(p.num_inference_steps, null),
		seed: typeof p.seed === 'number' ? p.seed : null
	};
}

const TIME_FORMAT = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });

/** "Jan 5, 3:07 PM"; empty for a missing or unreadable date. */
export function sessionTime(iso: string | undefined): string {
	if (!iso) return '';
	const date = new Date(iso);
	return Number.isNaN(date.getTime()) ? '' : TIME_FORMAT.format(date);
}

/** "1 job", "3 jobs". */
export const jobCountLabel = (n: number) => `${n} ${n === 1 ? 'job' : 'jobs'}`;
