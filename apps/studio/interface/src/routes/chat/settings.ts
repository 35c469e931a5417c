// The chat settings form and the extraction hand-over, as plain rules.

import type { ChatOverrides, ExtractedParams } from '$lib/api/backendClient';
import type { GenerationParams } from '$lib/studio/generationParams';
import type { DeepReadonly } from '$lib/stores/store';

/** The settings form's fields, as the controls hold them (an empty number field is "not set"). */
export interface OverridesForm {
	systemPrompt: string;
	temperature: string;
	topP: string;
	maxTokens: string;
}

const numberText = (n: number | undefined) => (typeof n === 'number' && Number.isFinite(n) ? String(n) : '');

export function formFromOverrides(o: DeepReadonly<ChatOverrides>): OverridesForm {
	return {
		systemPrompt: typeof o.system_prompt === 'string' ? o.system_prompt : '',
		temperature: numberText(o.temperature),
		topP: numberText(o.top_p),
		maxTokens: numberText(o.max_tokens)
	};
}

/** The overrides the form gives: a blank prompt and empty number fields are left out. */
export function overridesFromForm(form: OverridesForm): ChatOverrides {
	const out: ChatOverrides = {};
	const prompt = form.systemPrompt.trim();
	if (prompt !== '') out.system_prompt = prompt;
	const fields = [
		['temperature', form.temperature],
		['top_p', form.topP],
		['max_tokens', form.maxTokens]
	] as const;
	for (const [key, value] of fields) {
		const n = value.trim() === '' ? NaN : Number(value);
		if (Number.isFinite(n)) out[key] = n;
	}
	return out;
}

type Preset = Pick<GenerationParams, 'lyrics' | 'tags' | 'genre' | 'mood' | 'tempo' | 'duration' | 'instrumental'>;

const TEXT_KEYS = ['lyrics', 'tags', 'genre', 'mood'] as const;

/**
 * The studio values an extraction gives: each extracted value, or the studio's own where the
 * extraction has none (null or absent). An empty text, a false flag and a tempo or duration of 0
 * are values and replace the studio's.
 */
export function extractionPreset(x: DeepReadonly<ExtractedParams>, studio: DeepReadonly<GenerationParams>): Preset {
	const preset = {} as Preset;
	for (const key of TEXT_KEYS) preset[key] = typeof x[key] === 'string' ? x[key] : studio[key];
	const isNumber = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
	preset.tempo = isNumber(x.tempo) ? x.tempo : studio.tempo;
	preset.duration = isNumber(x.duration) ? x.duration : studio.duration;
	preset.instrumental = typeof x.instrumental === 'boolean' ? x.instrumental : studio.instrumental;
	return preset;
}

/** An extracted value as the dialog shows it: "---" when absent, empty or 0. */
export function shownValue(value: string | number | null | undefined): string {
	if (value === undefined || value === null || value === '' || value === 0) return '---';
	return String(value);
}
