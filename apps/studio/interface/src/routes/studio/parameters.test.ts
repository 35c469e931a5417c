import { describe, expect, it } from 'vitest';
import type { AudioAnalysis } from '$lib/api/types';
import { defaultGenerationParams, type GenerationParams } from '$lib/studio/generationParams';
import {
	analysisPreset,
	ditOptionLabel,
	lyricsLines,
	offeredDitModels,
	saveKeptMessage,
	showsLyrics,
	showsParameters,
	validateGeneration
} from './parameters';
import { DIT_MODELS } from '$lib/studio/models';

const params = (p: Partial<GenerationParams>) => ({ ...defaultGenerationParams(), ...p });

describe('validation before generating', () => {
	const rows: [string, Partial<GenerationParams>, string | null][] = [
		['extract', {}, 'Please select a source track to extract stems from.'],
		['extract', { source_track_id: 't' }, 'Please select at least one stem to extract.'],
		['extract', { source_track_id: 't', extract_stems: ['bass'] }, null],
		['extract', { tags: 'x', extract_stems: ['bass'] }, 'Please select a source track to extract stems from.'],
		['repaint', { tags: 'x' }, 'Please select a source track to repaint.'],
		['repaint', { source_track_id: 't', tags: '   ' }, 'Please add a style/caption or genre for the repainted section.'],
		['repaint', { source_track_id: 't', genre: 'jazz' }, null],
		['lego', { lego_instruction: ' \n ' }, 'Please describe what stem to generate (e.g., bass line, vocal harmony).'],
		['lego', { lego_instruction: 'bass line' }, null],
		['auto_complete', { tags: 'x' }, 'Please select a source track to auto-complete.'],
		['auto_complete', { source_track_id: 't' }, null],
		['text', {}, 'Please add a style/caption or genre before generating.'],
		['text', { genre: 'jazz' }, null],
		['text', { tags: 'lofi' }, null],
		['cover', { tags: ' ' }, 'Please add a style/caption or genre before generating.'],
		['cover', { tags: 'lofi' }, null],
		['continue', {}, 'Please add a style/caption or genre before generating.'],
		['continue', { genre: 'rock' }, null]
	];
	it.each(rows)('%s with %j: %s', (mode, p, message) => {
		expect(validateGeneration(params({ ...p, generation_mode: mode }))).toBe(message);
	});
});

describe('imported analysis', () => {
	const rows: [Record<string, unknown>, string, Partial<GenerationParams>][] = [
		[{ bpm: 127.6, duration: 612 }, 'A minor', { tempo: 128, musical_key: 'A minor', duration: 180 }],
		[{ bpm: 90, key: 'D major', duration: 95.5 }, '', { tempo: 90, musical_key: 'D major', duration: 96 }],
		[{ key: 'H dorian' }, 'C major', { musical_key: 'H dorian' }],
		[{}, '', { musical_key: '' }],
		[{ bpm: null, duration: undefined }, 'G minor', { musical_key: 'G minor' }],
		[{ bpm: 'fast' }, '', { musical_key: '' }]
	];
	it.each(rows)('%j over key %j sets %j', (analysis, key, preset) => {
		expect(analysisPreset(analysis as AudioAnalysis, key)).toEqual(preset);
	});
});

describe('DiT choices', () => {
	const engine = [
		{ id: 'acestep-v15-turbo', status: 'loaded' },
		{ id: 'acestep-v15-base', status: 'available' },
		{ id: 'acestep-v15-xl', status: 'downloading' }
	];
	const ids = (backend: string, e: typeof engine, remote: string[]) => offeredDitModels(backend, e, remote);
	it.each([
		['local', engine, [], ['acestep-v15-turbo', 'acestep-v15-base'], 'Filtered to 2 models available on this device.'],
		['local', [{ id: 'acestep-v15-sft', status: 'loaded' }], [], ['acestep-v15-sft'], 'Filtered to 1 model available on this device.'],
		['local', [{ id: 'other', status: 'loaded' }], [], DIT_MODELS.map((m) => m.id), null],
		['local', [{ id: 'acestep-v15-xl', status: 'missing' }], [], DIT_MODELS.map((m) => m.id), null],
		['local', [], [], DIT_MODELS.map((m) => m.id), null],
		['cloud', engine, ['acestep-v15-xl'], DIT_MODELS.map((m) => m.id), null],
		['auto', engine, [], DIT_MODELS.map((m) => m.id), null],
		['server:s1', engine, ['acestep-v15-xl'], ['acestep-v15-xl'], 'Filtered to 1 model available on the remote server.'],
		['server:s1', engine, [], DIT_MODELS.map((m) => m.id), null]
	])('%s (engine %j, remote %j)', (backend, e, remote, offered, note) => {
		const choice = ids(backend, e, remote);
		expect(choice.models.map((m) => m.id)).toEqual(offered);
		expect(choice.note).toBe(note);
	});

	it('labels an option with its size and memory', () => {
		expect(DIT_MODELS.map(ditOptionLabel)).toEqual([
			'ACE-Step 1.5 Turbo (2B) — 6 GB VRAM',
			'ACE-Step 1.5 SFT (2B) — 6 GB VRAM',
			'ACE-Step 1.5 Base (2B) — 6 GB VRAM',
			'ACE-Step 1.5-XL (4B) — 12 GB VRAM'
		]);
	});
});

it.each([
	[0, 0, 'No kept variants to save'],
	[1, 0, '1 variant saved to library'],
	[2, 0, '2 variants saved to library'],
	[0, 1, 'Failed to save 1 variant -- check your connection'],
	[0, 3, 'Failed to save 3 variants -- check your connection'],
	[2, 1, '2 saved, 1 failed -- some variants could not be saved']
])('Save Selected with %d saved and %d failed: %s', (saved, failed, text) => {
	expect(saveKeptMessage({ saved, failed })).toBe(text);
});

it('counts lyrics lines and shows the panels by mode', () => {
	expect([lyricsLines(''), lyricsLines('one'), lyricsLines('one\ntwo'), lyricsLines('a\n\nb\n')]).toEqual([0, 1, 2, 4]);
	const modes = ['text', 'cover', 'continue', 'repaint', 'extract', 'lego', 'auto_complete'];
	expect(modes.filter(showsParameters)).toEqual(modes.filter((m) => m !== 'extract'));
	expect(modes.filter(showsLyrics)).toEqual(['text', 'cover', 'repaint', 'lego']);
});
