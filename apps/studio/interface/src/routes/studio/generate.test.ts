// The request a generation sends, for every mode, through the real endpoint function.
import { afterEach, expect, it, vi } from 'vitest';
import { generateMusic } from '$lib/api/backendClient';
import { DEFAULT_GENERATION_PARAMS, defaultGenerationParams, type GenerationParams } from '$lib/studio/generationParams';

afterEach(() => vi.unstubAllGlobals());

async function sentBody(params: GenerationParams) {
	const fetchStub = vi.fn(async (_url: string, _init?: RequestInit) => new Response('{"id":"job-1","status":"queued"}'));
	vi.stubGlobal('fetch', fetchStub);
	await generateMusic(params);
	const [url, init] = fetchStub.mock.calls[0]!;
	return { url, method: init?.method, body: JSON.parse(String(init?.body)) };
}

// Every key but the two track references goes out under its own name and value.
const { reference_track_id: _r, source_track_id: _s, ...unchanged } = DEFAULT_GENERATION_PARAMS;

it.each([
	['text', { tags: 'lofi', seed: 0 }, { generation_mode: 'text2music', tags: 'lofi', seed: 0 }],
	['cover', { reference_track_id: 'ref', cover_strength: 0.8 }, { generation_mode: 'cover', reference_audio_track_id: 'ref', cover_strength: 0.8 }],
	['continue', { source_track_id: 'src', duration: 91 }, { generation_mode: 'continuation', source_audio_track_id: 'src', duration: 91 }],
	['repaint', { source_track_id: 'src', repaint_start: 10, repaint_end: 412 }, { generation_mode: 'repaint', source_audio_track_id: 'src', repaint_start: 10, repaint_end: 412 }],
	['extract', { source_track_id: 'src', extract_stems: ['drums', 'vocals'] }, { generation_mode: 'extract', source_audio_track_id: 'src', extract_stems: ['drums', 'vocals'] }],
	['lego', { lego_instruction: 'bass line', backend: 'cloud' }, { generation_mode: 'lego', lego_instruction: 'bass line', backend: 'cloud' }],
	['auto_complete', { source_track_id: 'src', backend: 'server:s1' }, { generation_mode: 'auto_complete', source_audio_track_id: 'src', backend: 'server:s1' }]
])('%s goes out as its wire form', async (mode, set, changed) => {
	const { url, method, body } = await sentBody({ ...defaultGenerationParams(), generation_mode: mode, ...set });
	expect(method).toBe('POST');
	expect(url).toBe('/api/v1/studio/generate');
	expect(body).toEqual({
		params: { ...unchanged, reference_audio_track_id: null, source_audio_track_id: null, ...changed },
		priority: 0
	});
	expect(Object.keys(body.params)).not.toContain('reference_track_id');
	expect(Object.keys(body.params)).not.toContain('source_track_id');
});
