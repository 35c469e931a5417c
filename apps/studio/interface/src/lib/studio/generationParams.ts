// The studio's generation parameters, their defaults and the form the engine receives.

export type GenerationMode = 'text' | 'continue' | 'cover' | 'repaint' | 'extract' | 'lego' | 'auto_complete';

export interface GenerationParams {
	lyrics: string;
	tags: string;
	genre: string;
	mood: string;
	tempo: number | null;
	duration: number;
	instrumental: boolean;
	num_variants: number;
	seed: number | null;
	guidance_scale: number;
	num_inference_steps: number | null;
	conversation_id: string | null;
	session_id: string | null;
	artist: string;
	album: string;
	model_id: string | null;
	lm_model: string;
	musical_key: string;
	generation_mode: GenerationMode | (string & {});
	reference_track_id: string | null;
	source_track_id: string | null;
	cover_strength: number;
	source_audio_path: string;
	reference_audio_track_id: string | null;
	repaint_start: number;
	repaint_end: number;
	extract_stems: string[];
	lego_instruction: string;
	backend: string | null;
}

export const DEFAULT_GENERATION_PARAMS: Readonly<GenerationParams> = Object.freeze({
	lyrics: '',
	tags: '',
	genre: '',
	mood: '',
	tempo: null,
	duration: 60,
	instrumental: false,
	num_variants: 1,
	seed: null,
	guidance_scale: 5,
	num_inference_steps: null,
	conversation_id: null,
	session_id: null,
	artist: '',
	album: '',
	model_id: null,
	lm_model: 'acestep-5Hz-lm-1.7B',
	musical_key: '',
	generation_mode: 'text',
	reference_track_id: null,
	source_track_id: null,
	cover_strength: 0.5,
	source_audio_path: '',
	reference_audio_track_id: null,
	repaint_start: 0,
	repaint_end: -1,
	extract_stems: [],
	lego_instruction: '',
	backend: null
});

/** A fresh, independent copy of the defaults. */
export function defaultGenerationParams(): GenerationParams {
	return { ...DEFAULT_GENERATION_PARAMS, extract_stems: [] };
}

const WIRE_MODES: Record<string, string> = { text: 'text2music', continue: 'continuation' };

export type WireGenerationParams = Omit<GenerationParams, 'reference_track_id' | 'source_track_id'> & {
	source_audio_track_id: string | null;
};

/**
 * The parameters as the engine's generate endpoint takes them: the mode ids the engine
 * knows, and the two track references under the engine's names.
 */
export function toWireParams(params: GenerationParams): WireGenerationParams {
	const { reference_track_id, source_track_id, ...rest } = params;
	return {
		...rest,
		extract_stems: [...rest.extract_stems],
		generation_mode: WIRE_MODES[rest.generation_mode] ?? rest.generation_mode,
		reference_audio_track_id: reference_track_id ?? null,
		source_audio_track_id: source_track_id ?? null
	};
}
