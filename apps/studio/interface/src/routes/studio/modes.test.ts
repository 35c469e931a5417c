import { describe, expect, it } from 'vitest';
import {
	backendFamily,
	continueSource,
	GENERATION_MODES,
	isModeAvailable,
	modeInfo,
	regionBar,
	regionTime,
	repaintSource,
	serverIdOf,
	shortLabel,
	toggleStem,
	trackOptionLabel
} from './modes';

describe('mode availability', () => {
	// Which modes each backend can run, in display order.
	it.each([
		['local', ['text', 'cover', 'continue', 'extract']],
		['auto', ['text', 'cover', 'continue', 'extract']],
		['cloud', ['text', 'cover', 'continue', 'repaint', 'extract', 'lego', 'auto_complete']],
		['server:srv-1', ['text', 'cover', 'continue', 'repaint', 'extract', 'lego', 'auto_complete']],
		['something-else', []]
	])('%s runs %j', (backend, modes) => {
		expect(GENERATION_MODES.filter((m) => isModeAvailable(m.id, backend)).map((m) => m.id)).toEqual(modes);
	});

	it('reads families, server ids, unknown modes and short labels', () => {
		expect(backendFamily('server:a:b')).toBe('server');
		expect(serverIdOf('server:a:b')).toBe('a:b');
		expect(serverIdOf('local')).toBeNull();
		expect(isModeAvailable('karaoke', 'cloud')).toBe(false);
		expect(modeInfo('karaoke').label).toBe('Text to Music');
		expect(GENERATION_MODES.map(shortLabel)).toEqual(['Text', 'Cover', 'Continue', 'Repaint', 'Extract', 'Stem', 'Auto-Complete']);
	});
});

describe('source tracks', () => {
	it.each([
		[{ id: 't', duration_seconds: 45.4 }, { source_track_id: 't', duration: 91 }],
		[{ id: 't', duration_seconds: 120 }, { source_track_id: 't', duration: 180 }],
		[{ id: 't', duration: 40 }, { source_track_id: 't', duration: 80 }],
		[{ id: 't' }, { source_track_id: 't' }],
		[{ id: 't', duration_seconds: 0 }, { source_track_id: 't' }],
		[undefined, { source_track_id: null }]
	])('continue from %j sets %j', (track, preset) => {
		expect(continueSource(track)).toEqual(preset);
	});

	it.each([
		[{ id: 't', duration_seconds: 215.6 }, 216],
		[{ id: 't', duration_seconds: 412 }, 412],
		[{ id: 't' }, -1],
		[undefined, -1]
	])('repaint from %j ends at %d', (track, end) => {
		expect(repaintSource(track)).toEqual({ source_track_id: track?.id ?? null, repaint_end: end });
	});

	it('labels a track with its fall-backs', () => {
		expect(trackOptionLabel({ title: 'Night Rain', artist: 'Mo' })).toBe('Night Rain - Mo');
		expect(trackOptionLabel({})).toBe('Untitled - AI Generated');
	});
});

describe('repaint region', () => {
	it.each([
		[0, 'End', -1],
		[75, '1:15', 75],
		[59.9, '0:59', 59.9],
		[300, '5:00', 300]
	])('time %d reads %s', (_, text, seconds) => {
		expect(regionTime(seconds)).toBe(text);
	});

	it.each([
		[150, -1, { left: 50, width: 50 }],
		[200, 100, { left: 200 / 3, width: 0 }],
		[0, 412, { left: 0, width: 100 }],
		[30, 60, { left: 10, width: 10 }]
	])('start %d, end %d draw %j', (start, end, bar) => {
		const got = regionBar(start, end);
		expect(got.left).toBeCloseTo(bar.left);
		expect(got.width).toBeCloseTo(bar.width);
	});
});

it('stems are added at the end in the order switched on, and taken out', () => {
	let stems: string[] = [];
	for (const s of ['drums', 'vocals', 'bass']) stems = toggleStem(stems, s);
	expect(stems).toEqual(['drums', 'vocals', 'bass']);
	expect(toggleStem(stems, 'vocals')).toEqual(['drums', 'bass']);
});
