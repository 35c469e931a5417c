// The waveform's loading in the DOM: which load's peaks it shows, its cache and its failures.
import { render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import WaveformDisplay from './WaveformDisplay.svelte';
import { PeakCache, peakKey } from './waveform';

let answers: Map<string, { resolve: (r: Response) => void }>;
let fetched: string[];

beforeEach(() => {
	answers = new Map();
	fetched = [];
	vi.stubGlobal(
		'fetch',
		vi.fn(
			(url: string, init?: RequestInit) =>
				new Promise<Response>((resolve) => {
					expect(init?.credentials).toBe('include');
					fetched.push(url);
					answers.set(url, { resolve });
				})
		)
	);
	// A decoder that gives 1,000 samples whatever the bytes.
	vi.stubGlobal(
		'OfflineAudioContext',
		class {
			decodeAudioData = async () => ({ getChannelData: () => Float32Array.from({ length: 1000 }, (_, i) => i / 1000) });
		}
	);
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

const wave = () => screen.getByRole('slider', { name: 'Audio waveform' });
const answer = (url: string, status = 200) => answers.get(url)!.resolve(new Response(new ArrayBuffer(8), { status }));

it('shows the latest address\'s peaks even when an earlier load ends last, and keeps what it loaded', async () => {
	// A load stores its peaks right before it would show them.
	const stored = vi.spyOn(PeakCache.prototype, 'set');
	const view = render(WaveformDisplay, { audioUrl: '/a', barCount: 200 });
	await view.rerender({ audioUrl: '/b', barCount: 100 });
	answer('/b');
	await waitFor(() => expect(wave().dataset.bars).toBe('100'));
	answer('/a');
	await waitFor(() => expect(stored).toHaveBeenCalledWith(peakKey('/a', 200), expect.any(Float32Array)));
	await tick();
	expect(wave().dataset.bars).toBe('100');
	expect(wave().dataset.loading).toBe('false');

	// Both loads were kept: going back to either draws at once, without a request.
	await view.rerender({ audioUrl: '/a', barCount: 200 });
	await waitFor(() => expect(wave().dataset.bars).toBe('200'));
	await view.rerender({ audioUrl: '/b', barCount: 100 });
	await waitFor(() => expect(wave().dataset.bars).toBe('100'));
	expect(fetched).toEqual(['/a', '/b']);

	// No address: no peaks.
	await view.rerender({ audioUrl: '', barCount: 100 });
	await waitFor(() => expect(wave().dataset.bars).toBe('0'));
});

it('a refused fetch logs one line and draws nothing', async () => {
	const error = vi.spyOn(console, 'error').mockImplementation(() => {});
	render(WaveformDisplay, { audioUrl: '/gone' });
	await waitFor(() => expect(fetched).toEqual(['/gone']));
	answer('/gone', 404);
	await waitFor(() => expect(wave().dataset.loading).toBe('false'));
	expect(wave().dataset.bars).toBe('0');
	expect(error).toHaveBeenCalledTimes(1);
	expect(error.mock.calls[0]![0]).toBe('[WaveformDisplay] Failed to decode audio:');
	expect(String(error.mock.calls[0]![1])).toBe('Error: Failed to fetch audio: 404');
});

it('is an image, out of the tab order, and asks for nothing when not interactive', async () => {
	const onseekrequested = vi.fn();
	render(WaveformDisplay, { audioUrl: '', interactive: false, progress: 0.5, onseekrequested });
	const img = screen.getByRole('img', { name: 'Audio waveform' });
	expect(img.hasAttribute('tabindex')).toBe(false);
	expect(img.hasAttribute('aria-valuenow')).toBe(false);
	img.dispatchEvent(new MouseEvent('click', { bubbles: true }));
	img.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
	expect(onseekrequested).not.toHaveBeenCalled();
});

it.each([
	[0.5, '50', 0.55],
	[-0.2, '0', 0.05],
	[1.7, '100', 1],
	[NaN, '0', 0.05], // 0 s played of a track whose length is 0
	[Infinity, '100', 1]
])('as a slider, progress %s reads %s percent, and the right arrow asks for %s', (progress, now, next) => {
	const onseekrequested = vi.fn();
	render(WaveformDisplay, { audioUrl: '', progress, onseekrequested });
	expect(wave()).toHaveAttribute('aria-valuenow', now);
	wave().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
	expect(onseekrequested).toHaveBeenCalledTimes(1);
	expect(onseekrequested.mock.calls[0]![0]).toBeCloseTo(next);
});
