// The parameter choices of the studio, the DiT filter of "Generate On", imported analysis and
// the checks that run before a generation is sent.

import type { AudioAnalysis, ModelInfo } from '$lib/api/types';
import type { DeepReadonly } from '$lib/stores/store';
import type { GenerationParams } from '$lib/studio/generationParams';
import { DIT_MODELS, type DitModel } from '$lib/studio/models';

export const GENRES = [
	'pop', 'hip-hop', 'rock', 'electronic', 'r&b', 'jazz', 'classical', 'lo-fi', 'country', 'latin', 'metal', 'ambient',
	'funk', 'reggae', 'blues', 'synthwave', 'folk', 'house', 'techno', 'drill', 'trap', 'indie', 'cinematic', 'soul'
] as const;

export const MOODS = [
	'uplifting', 'dark', 'dreamy', 'energetic', 'chill', 'aggressive', 'nostalgic', 'romantic', 'melancholic', 'hopeful',
	'epic', 'playful', 'tense', 'smooth', 'mysterious', 'triumphant'
] as const;

export const KEYS = [
	'C major', 'G major', 'D major', 'A major', 'E major', 'B major', 'F major',
	'A minor', 'E minor', 'B minor', 'F# minor', 'C# minor', 'D minor', 'G minor'
] as const;

export const STEMS = ['vocals', 'drums', 'bass', 'other'] as const;

export const STEM_SUGGESTIONS = [
	'bass line', 'vocal harmony', 'synth pad', 'drum pattern', 'guitar riff', 'piano chords', 'strings section'
] as const;

export const VARIANT_COUNTS = [1, 2, 3, 4, 5] as const;

/** The XL model, which needs more memory than most local cards have. */
export const XL_MODEL_ID = 'acestep-v15-xl';

/** A DiT option: "{name} ({parameters}) — {vram} VRAM". */
export const ditOptionLabel = (m: DitModel): string => `${m.name} (${m.parameters}) — ${m.vram} VRAM`;

const plural = (n: number, word: string) => `${word}${n === 1 ? '' : 's'}`;

export interface DitChoice {
	models: DitModel[];
	/** Shown when fewer than all four models are offered. */
	note: string | null;
}

/**
 * The DiT models to offer for a backend: on a server whose model list is known, those it has;
 * locally, those the engine reports available or loaded. A filter that would leave nothing
 * offers all four.
 */
export function offeredDitModels(
	backend: string,
	engineModels: readonly DeepReadonly<ModelInfo>[],
	remoteModelIds: readonly string[]
): DitChoice {
	let allowed: Set<string> | null = null;
	let place = '';
	if (backend.startsWith('server:') && remoteModelIds.length > 0) {
		allowed = new Set(remoteModelIds);
		place = 'the remote server';
	} else if (backend === 'local' && engineModels.length > 0) {
		allowed = new Set(
			engineModels.filter((m) => m.status === 'available' || m.status === 'loaded').flatMap((m) => (m.id ? [m.id] : []))
		);
		place = 'this device';
	}
	const models = allowed ? DIT_MODELS.filter((m) => allowed.has(m.id)) : [];
	if (models.length === 0 || models.length === DIT_MODELS.length) return { models: [...DIT_MODELS], note: null };
	return { models, note: `Filtered to ${models.length} ${plural(models.length, 'model')} available on ${place}.` };
}

const given = (value: unknown): number | null => {
	if (value === null || value === undefined || value === '') return null;
	const n = Number(value);
	return Number.isFinite(n) ? n : null;
};

/**
 * The parameters an audio analysis sets: the tempo rounded, the key as text (else the current
 * one), the length rounded and held to 180 s. What the analysis does not give stays.
 */
export function analysisPreset(
	analysis: DeepReadonly<AudioAnalysis> | null | undefined,
	currentKey: string
): Partial<GenerationParams> {
	const preset: Partial<GenerationParams> = {};
	const bpm = given(analysis?.bpm);
	if (bpm !== null) preset.tempo = Math.round(bpm);
	const key = analysis?.key;
	preset.musical_key = key !== null && key !== undefined ? String(key) : (currentKey ?? '');
	const duration = given(analysis?.duration);
	if (duration !== null) preset.duration = Math.min(180, Math.round(duration));
	return preset;
}

const blank = (text: string | null | undefined) => (text ?? '').trim() === '';

/** The first failing check of the current mode, or null when the generation may be sent. */
export function validateGeneration(params: DeepReadonly<GenerationParams>): string | null {
	const noStyle = blank(params.tags) && blank(params.genre);
	switch (params.generation_mode) {
		case 'extract':
			if (!params.source_track_id) return 'Please select a source track to extract stems from.';
			if (params.extract_stems.length === 0) return 'Please select at least one stem to extract.';
			return null;
		case 'repaint':
			if (!params.source_track_id) return 'Please select a source track to repaint.';
			if (noStyle) return 'Please add a style/caption or genre for the repainted section.';
			return null;
		case 'lego':
			if (blank(params.lego_instruction))
				return 'Please describe what stem to generate (e.g., bass line, vocal harmony).';
			return null;
		case 'auto_complete':
			if (!params.source_track_id) return 'Please select a source track to auto-complete.';
			return null;
		default:
			if (noStyle) return 'Please add a style/caption or genre before generating.';
			return null;
	}
}

/** The page message after Save Selected. */
export function saveKeptMessage({ saved, failed }: { saved: number; failed: number }): string {
	if (saved === 0 && failed === 0) return 'No kept variants to save';
	if (failed === 0) return `${saved} ${plural(saved, 'variant')} saved to library`;
	if (saved === 0) return `Failed to save ${failed} ${plural(failed, 'variant')} -- check your connection`;
	return `${saved} saved, ${failed} failed -- some variants could not be saved`;
}

/** The lyrics' line count: one more than the line breaks, 0 for no lyrics. */
export const lyricsLines = (lyrics: string): number => (lyrics === '' ? 0 : lyrics.split('\n').length);

/** The parameters panel shows for every mode but Extract Stems. */
export const showsParameters = (mode: string) => mode !== 'extract';

/** The lyrics panel shows for Text to Music, Cover, Repaint and Stem Builder. */
export const showsLyrics = (mode: string) => ['text', 'cover', 'repaint', 'lego'].includes(mode);

/** The first eight characters of a job id. */
export const shortJobId = (id: string | undefined) => (id ?? '').slice(0, 8);
