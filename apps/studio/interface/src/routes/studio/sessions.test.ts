import { describe, expect, it } from 'vitest';
import { defaultGenerationParams } from '$lib/studio/generationParams';
import { jobCountLabel, sessionParameters, sessionPreset, sessionTime } from './sessions';

describe('what a session saves', () => {
	it.each([
		['the defaults', {}, { duration: 60, instrumental: false, guidance_scale: 5 }],
		[
			'every field set',
			{ genre: 'jazz', mood: 'chill', tempo: 90, lyrics: 'la', tags: 'warm', num_inference_steps: 40, seed: 7, duration: 120, instrumental: true, guidance_scale: 7.5 },
			{ genre: 'jazz', mood: 'chill', tempo: 90, duration: 120, instrumental: true, lyrics: 'la', tags: 'warm', guidance_scale: 7.5, num_inference_steps: 40, seed: 7 }
		],
		['seed 0 is a seed', { seed: 0 }, { duration: 60, instrumental: false, guidance_scale: 5, seed: 0 }],
		['nothing else of the studio', { musical_key: 'C major', model_id: 'x', backend: 'cloud', num_variants: 3, generation_mode: 'cover' }, { duration: 60, instrumental: false, guidance_scale: 5 }]
	])('%s', (_, set, saved) => {
		expect(sessionParameters({ ...defaultGenerationParams(), ...set })).toEqual(saved);
	});
});

describe('what loading a session sets', () => {
	const fallbacks = {
		genre: '',
		mood: '',
		tempo: null,
		duration: 60,
		instrumental: false,
		lyrics: '',
		tags: '',
		guidance_scale: 5,
		num_inference_steps: null,
		seed: null
	};
	it.each([
		['no parameters', {}, null],
		['empty parameters', { parameters: {} }, fallbacks],
		['zeros count as missing, but for the seed', { parameters: { tempo: 0, duration: 0, guidance_scale: 0, seed: 0 } }, { ...fallbacks, seed: 0 }],
		[
			'every value',
			{ parameters: { genre: 'rock', mood: 'dark', tempo: 140, duration: 90, instrumental: true, lyrics: 'x', tags: 'y', guidance_scale: 8, num_inference_steps: 50, seed: 3 } },
			{ genre: 'rock', mood: 'dark', tempo: 140, duration: 90, instrumental: true, lyrics: 'x', tags: 'y', guidance_scale: 8, num_inference_steps: 50, seed: 3 }
		]
	])('%s', (_, session, preset) => {
		expect(sessionPreset(session)).toEqual(preset);
	});
});

it('shows times and job counts', () => {
	expect(sessionTime('2026-01-05T15:07:00')).toBe('Jan 5, 3:07 PM');
	expect(sessionTime('not a date')).toBe('');
	expect(sessionTime(undefined)).toBe('');
	expect([jobCountLabel(1), jobCountLabel(2)]).toEqual(['1 job', '2 jobs']);
});
