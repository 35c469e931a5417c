import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	bucketSize,
	computePeaks,
	computePeaksSliced,
	dimColorOf,
	keySeekFraction,
	PeakCache,
	peakBars,
	peakKey,
	playHeadX,
	pointerFraction,
	type PeaksRequest,
	answerPeaks
} from './waveform';

/** Samples whose absolute value at i is f(i), signs alternating. */
const signal = (n: number, f: (i: number) => number) => Float32Array.from({ length: n }, (_, i) => (i % 2 ? -1 : 1) * f(i));

describe('peak buckets', () => {
	it.each([
		// samples, bars, bucket size
		[1000, 200, 5],
		[150, 200, 1],
		[1001, 200, 5],
		[399, 200, 1],
		[0, 200, 1],
		[48_000 * 600, 200, 144_000]
	])('%d samples over %d bars: buckets of %d', (samples, bars, size) => {
		expect(bucketSize(samples, bars)).toBe(size);
	});

	it('takes the largest absolute sample of each bucket and makes the loudest 1', () => {
		// Bucket i holds samples 5i..5i+4; its loudest is the last, |0.001 * (5i + 4)|, negative for odd i.
		const peaks = computePeaks(signal(1000, (i) => 0.001 * i), 200);
		expect(peaks).toHaveLength(200);
		expect(peaks[0]).toBeCloseTo(4 / 999);
		expect(peaks[100]).toBeCloseTo(504 / 999);
		expect(peaks[199]).toBe(1);
	});

	it('short audio: one sample per bar, the bars past the end stay 0', () => {
		const peaks = computePeaks(signal(150, () => 0.5), 200);
		expect([...peaks.slice(0, 150)].every((p) => p === 1)).toBe(true);
		expect([...peaks.slice(150)].every((p) => p === 0)).toBe(true);
	});

	it('odd lengths: samples past the last whole bucket are not looked at', () => {
		const samples = signal(1004, () => 0.1);
		samples[1001] = -0.9; // beyond 200 buckets of 5
		const peaks = computePeaks(samples, 200);
		expect([...peaks].every((p) => p === 1)).toBe(true);
	});

	it('silence stays all 0 and draws every bar at the 2-pixel minimum', () => {
		const peaks = computePeaks(new Float32Array(4000), 200);
		expect([...peaks].every((p) => p === 0)).toBe(true);
		expect(peakBars(peaks, 400, 48, 0).every((b) => b.height === 2 && b.y === 23)).toBe(true);
		expect(computePeaks(new Float32Array(0), 10)).toEqual(new Float32Array(10));
	});

	it('the sliced computation gives the same peaks and yields on long audio', async () => {
		const samples = signal(200_000, (i) => Math.abs(Math.sin(i / 5000)));
		let clock = 0;
		let reads = 0;
		// A clock that moves 3 ms per reading: every few steps exceed the 8 ms slice.
		const sliced = await computePeaksSliced(samples, 200, 8, () => ((reads += 1), (clock += 3)));
		expect(sliced).toEqual(computePeaks(samples, 200));
		expect(reads).toBeGreaterThan(5);
	});
});

// A worker in this thread: the real worker's answer, with the structured cloning and the
// transfers of postMessage in both directions. It says it is ready a task after it starts.
class FakeWorker {
	onmessage: ((event: { data: unknown }) => void) | null = null;
	onerror: ((event: { message: string }) => void) | null = null;
	failing = false;
	static made: FakeWorker[] = [];
	constructor() {
		FakeWorker.made.push(this);
		setTimeout(() => this.onmessage?.({ data: 'ready' }));
	}
	postMessage(data: PeaksRequest, transfer: Transferable[]) {
		const request = structuredClone(data, { transfer });
		setTimeout(() => {
			if (this.failing) return this.onerror?.({ message: 'out of memory' });
			const answer = answerPeaks(request);
			this.onmessage?.({ data: structuredClone(answer, { transfer: [answer.peaks.buffer] }) });
		});
	}
	terminate() {}
}

describe('peaks off the main thread', () => {
	afterEach(() => {
		vi.unstubAllGlobals();
		vi.resetModules();
		FakeWorker.made = [];
	});

	const fresh = async () => {
		vi.stubGlobal('Worker', FakeWorker);
		vi.resetModules();
		return import('./waveform');
	};

	it.each([
		['ten minutes at 44.1 kHz, a swell', signal(44_100 * 600, (i) => Math.abs(Math.sin(i / 1e6))), 200],
		['a short blip', signal(150, (i) => (i === 70 ? 0.9 : 0.1)), 200],
		['odd length, tail not looked at', Float32Array.from({ length: 1004 }, (_, i) => (i === 1001 ? -0.9 : 0.1)), 200],
		['silence', new Float32Array(4000), 200],
		['no samples', new Float32Array(0), 10],
		['many bars', signal(96_000, (i) => (i % 7) / 7), 2000]
	])('%s: the worker gives the same peaks as before, and takes the samples over', async (_, samples, bars) => {
		const expected = computePeaks(samples, bars);
		const { computePeaksOffThread, startPeaksWorker } = await fresh();
		startPeaksWorker();
		await new Promise((r) => setTimeout(r)); // the worker says it is ready
		const peaks = await computePeaksOffThread(samples, bars);
		expect([...peaks]).toEqual([...expected]);
		// Handed over, not copied: the page's array is detached.
		expect(samples.byteLength).toBe(0);
	});

	it('before the worker is ready, and without workers, peaks are computed here', async () => {
		const samples = signal(10_000, (i) => (i % 100) / 100);
		const expected = computePeaks(samples, 200);
		const first = await fresh();
		expect(await first.computePeaksOffThread(samples, 200)).toEqual(expected);
		expect(samples.byteLength).toBeGreaterThan(0);
		vi.stubGlobal('Worker', undefined);
		vi.resetModules();
		const none = await import('./waveform');
		expect(await none.computePeaksOffThread(samples, 200)).toEqual(expected);
	});

	it('a worker that fails rejects what it was asked, and the next peaks are computed here', async () => {
		const { computePeaksOffThread, startPeaksWorker } = await fresh();
		startPeaksWorker();
		await new Promise((r) => setTimeout(r));
		FakeWorker.made[0]!.failing = true;
		await expect(computePeaksOffThread(signal(1000, () => 0.5), 200)).rejects.toThrow('out of memory');
		const samples = signal(1000, () => 0.5);
		expect(await computePeaksOffThread(samples, 200)).toEqual(computePeaks(samples, 200));
		expect(FakeWorker.made).toHaveLength(1); // not started again
	});
});

describe('peak cache', () => {
	it('holds 50 entries first in first out; the 51st evicts the first even after a hit', () => {
		const cache = new PeakCache();
		for (let n = 1; n <= 50; n++) cache.set(peakKey(`/a/${n}`, 200), new Float32Array(1));
		expect(cache.get(peakKey('/a/1', 200))).toBeDefined(); // a hit does not refresh its age
		cache.set(peakKey('/a/51', 200), new Float32Array(1));
		expect(cache.size).toBe(50);
		expect(cache.has('/a/1::200')).toBe(false);
		expect(cache.has('/a/2::200')).toBe(true);
		expect(cache.has('/a/51::200')).toBe(true);
		// Storing a key again replaces it without evicting anything.
		cache.set(peakKey('/a/51', 200), new Float32Array(2));
		expect(cache.has('/a/2::200')).toBe(true);
	});
});

describe('drawing', () => {
	it.each([
		['#a78bfa', 'rgba(167, 139, 250, 0.25)'],
		['#8B5CF6', 'rgba(139, 92, 246, 0.25)'],
		['#fff', 'rgba(255, 255, 255, 0.25)'],
		['#0a3', 'rgba(0, 170, 51, 0.25)'],
		['rgb(1, 2, 3)', 'rgba(0, 0, 0, 0.25)'],
		['#abcd', 'rgba(0, 0, 0, 0.25)'],
		['a78bfa', 'rgba(0, 0, 0, 0.25)'],
		['#ggg', 'rgba(0, 0, 0, 0.25)'],
		['', 'rgba(0, 0, 0, 0.25)']
	])('the dim colour of %j is %s', (bar, dim) => {
		expect(dimColorOf(bar)).toBe(dim);
	});

	it.each([
		[0, 1, null],
		[0.5, 3, 200],
		[1, 4, null]
	])('progress %d colours %d of 4 bars, play head at %j', (progress, played, head) => {
		const bars = peakBars([1, 0.5, 0.25, 0], 400, 48, progress);
		expect(bars.filter((b) => b.played)).toHaveLength(played);
		expect(playHeadX(progress, 400)).toBe(head);
	});

	it('bars sit in their slots, centred, with rounded corners of at most 2', () => {
		const [first, second] = peakBars([1, 0.5], 100, 40, 0);
		expect(first).toMatchObject({ x: 25 - 32.5 / 2, width: 32.5, height: 40 * 0.88, radius: 2, played: true });
		expect(second).toMatchObject({ x: 75 - 32.5 / 2, height: 40 * 0.44, played: false });
		expect(second!.y).toBeCloseTo(20 - (40 * 0.44) / 2);
		expect(peakBars(new Float32Array(1000), 100, 40, 0)[0]!.width).toBe(1);
	});
});

describe('seeking', () => {
	it.each([
		[150, 100, 200, 0.25],
		[50, 100, 200, 0],
		[400, 100, 200, 1],
		[150, 100, 0, 0]
	])('pointer at %d over [%d, +%d] asks for %d', (x, left, width, fraction) => {
		expect(pointerFraction(x, left, width)).toBe(fraction);
	});

	it.each([
		['ArrowRight', 0.5, 0.55],
		['ArrowUp', 0.98, 1],
		['ArrowLeft', 0.02, 0],
		['ArrowDown', 0.5, 0.45],
		['PageUp', 0.5, 0.6],
		['PageDown', 0.05, 0],
		['Home', 0.7, 0],
		['End', 0.2, 1],
		['Enter', 0.2, null]
	])('%s at %d asks for %j', (key, progress, fraction) => {
		const got = keySeekFraction(key, progress);
		if (fraction === null) expect(got).toBeNull();
		else expect(got).toBeCloseTo(fraction);
	});
});
