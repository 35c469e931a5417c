import { describe, expect, it } from 'vitest';
import { DEFAULT_GENERATION_PARAMS, defaultGenerationParams, toWireParams } from './generationParams';

describe('generation parameters', () => {
	it('defaults hold the 29 keys in their order', () => {
		expect(Object.keys(DEFAULT_GENERATION_PARAMS)).toHaveLength(29);
		expect(Object.keys(DEFAULT_GENERATION_PARAMS).slice(0, 4)).toEqual(['lyrics', 'tags', 'genre', 'mood']);
		expect(Object.keys(DEFAULT_GENERATION_PARAMS).at(-1)).toBe('backend');
		const copy = defaultGenerationParams();
		copy.extract_stems.push('drums');
		expect(DEFAULT_GENERATION_PARAMS.extract_stems).toEqual([]);
	});

	it.each([
		['text', 'text2music'],
		['continue', 'continuation'],
		['cover', 'cover'],
		['repaint', 'repaint'],
		['extract', 'extract'],
		['lego', 'lego'],
		['auto_complete', 'auto_complete'],
		['something-new', 'something-new']
	])('mode %s goes out as %s', (mode, wire) => {
		expect(toWireParams({ ...defaultGenerationParams(), generation_mode: mode }).generation_mode).toBe(wire);
	});

	it('renames the two track references and sends every other key unchanged', () => {
		const params = {
			...defaultGenerationParams(),
			generation_mode: 'cover',
			reference_track_id: 'ref-1',
			source_track_id: null,
			reference_audio_track_id: 'stale',
			repaint_start: 3,
			extract_stems: ['vocals']
		};
		const wire = toWireParams(params);
		expect(wire).not.toHaveProperty('reference_track_id');
		expect(wire).not.toHaveProperty('source_track_id');
		expect(wire.reference_audio_track_id).toBe('ref-1');
		expect(wire.source_audio_track_id).toBeNull();
		const { reference_track_id: _r, source_track_id: _s, ...rest } = params;
		expect({ ...wire, generation_mode: 'cover', reference_audio_track_id: 'stale' }).toEqual({
			...rest,
			source_audio_track_id: null
		});
		// The studio's own record is left alone.
		expect(params.reference_track_id).toBe('ref-1');
		expect(params.generation_mode).toBe('cover');
	});
});
