// The waveform's peaks, their cache and the geometry and colours of its drawing.

export const PEAK_CACHE_SIZE = 50;

/** The cache key of an audio address at a bar count. */
export const peakKey = (url: string, barCount: number) => `${url}::${barCount}`;

/** A first-in-first-out cache: a hit does not refresh an entry's age. */
export class PeakCache {
	private readonly entries = new Map<string, Float32Array>();
	constructor(private readonly capacity = PEAK_CACHE_SIZE) {}

	get(key: string): Float32Array | undefined {
		return this.entries.get(key);
	}

	set(key: string, peaks: Float32Array) {
		if (!this.entries.has(key) && this.entries.size >= this.capacity) {
			const first = this.entries.keys().next().value;
			if (first !== undefined) this.entries.delete(first);
		}
		this.entries.set(key, peaks);
	}

	get size() {
		return this.entries.size;
	}

	has(key: string) {
		return this.entries.has(key);
	}
}

/** The number of samples in each bar's bucket. */
export const bucketSize = (samples: number, barCount: number) => Math.max(1, Math.floor(samples / barCount));

/** Peaks of bars [from, to) into `out`: the largest absolute sample of each bucket. */
function peaksInto(samples: ArrayLike<number>, barCount: number, out: Float32Array, from: number, to: number) {
	const size = bucketSize(samples.length, barCount);
	for (let bar = from; bar < to; bar++) {
		const start = bar * size;
		const end = Math.min(start + size, samples.length);
		let peak = 0;
		for (let i = start; i < end; i++) {
			const v = samples[i]!;
			const a = v < 0 ? -v : v;
			if (a > peak) peak = a;
		}
		out[bar] = peak;
	}
}

function normalise(peaks: Float32Array): Float32Array {
	let max = 0;
	for (const p of peaks) if (p > max) max = p;
	if (max > 0) for (let i = 0; i < peaks.length; i++) peaks[i] = peaks[i]! / max;
	return peaks;
}

/**
 * `barCount` peaks over `samples`, normalised so the loudest is 1 (all 0 for silence). Samples
 * past `barCount` whole buckets are not looked at; bars past the end of short audio are 0.
 */
export function computePeaks(samples: ArrayLike<number>, barCount: number): Float32Array {
	const out = new Float32Array(Math.max(0, barCount));
	peaksInto(samples, out.length, out, 0, out.length);
	return normalise(out);
}

/** Yields to the event loop without the 4 ms clamp of nested timers. */
function yieldToLoop(): Promise<void> {
	if (typeof MessageChannel === 'undefined') return new Promise((r) => setTimeout(r, 0));
	return new Promise((resolve) => {
		const channel = new MessageChannel();
		channel.port1.onmessage = () => {
			channel.port1.close();
			resolve();
		};
		channel.port2.postMessage(null);
	});
}

/**
 * `computePeaks` in slices of at most about `sliceMs`, giving the page its turn between them,
 * so that long audio never holds the main thread for long.
 */
export async function computePeaksSliced(
	samples: ArrayLike<number>,
	barCount: number,
	sliceMs = 8,
	now: () => number = () => performance.now()
): Promise<Float32Array> {
	const out = new Float32Array(Math.max(0, barCount));
	// Small steps first, growing while a slice stays inside its budget.
	let step = 1;
	let bar = 0;
	let sliceStart = now();
	while (bar < out.length) {
		const to = Math.min(out.length, bar + step);
		peaksInto(samples, out.length, out, bar, to);
		bar = to;
		const spent = now() - sliceStart;
		if (spent < sliceMs / 2) step *= 2;
		else if (spent >= sliceMs) {
			if (bar < out.length) await yieldToLoop();
			sliceStart = now();
		}
	}
	return normalise(out);
}

export interface PeaksRequest {
	id: number;
	samples: Float32Array;
	barCount: number;
}

/** The worker's answer to a request: the request's peaks. */
export function answerPeaks({ id, samples, barCount }: PeaksRequest): { id: number; peaks: Float32Array } {
	return { id, peaks: computePeaks(samples, barCount) };
}

export const PEAKS_WORKER_READY = 'ready';

let peaksWorker: Worker | null | undefined;
let workerReady = false;
let lastRequest = 0;
const waiting = new Map<number, { resolve: (peaks: Float32Array) => void; reject: (error: unknown) => void }>();

/**
 * Starts the peaks worker (once). It takes requests from the moment it says it is ready;
 * until then, and for good when it cannot start, peaks are computed on this thread.
 */
export function startPeaksWorker(): void {
	if (peaksWorker !== undefined) return;
	try {
		const w = new Worker(new URL('./peaks.worker.ts', import.meta.url), { type: 'module' });
		w.onmessage = (event: MessageEvent<{ id: number; peaks: Float32Array } | typeof PEAKS_WORKER_READY>) => {
			if (event.data === PEAKS_WORKER_READY) {
				workerReady = true;
				return;
			}
			waiting.get(event.data.id)?.resolve(event.data.peaks);
			waiting.delete(event.data.id);
		};
		w.onerror = (event) => {
			workerReady = false;
			peaksWorker = null;
			for (const { reject } of waiting.values()) reject(new Error(`the peaks worker failed: ${event.message}`));
			waiting.clear();
			w.terminate();
		};
		peaksWorker = w;
	} catch {
		peaksWorker = null;
	}
}

/**
 * `computePeaks` in the worker, which is handed the samples themselves (their buffer is
 * transferred, not copied: `samples` is detached afterwards). While the worker is not ready,
 * or when the buffer cannot be handed over, `computePeaksSliced` on this thread.
 */
export async function computePeaksOffThread(samples: Float32Array, barCount: number): Promise<Float32Array> {
	startPeaksWorker();
	if (peaksWorker && workerReady) {
		const id = ++lastRequest;
		const answer = new Promise<Float32Array>((resolve, reject) => waiting.set(id, { resolve, reject }));
		try {
			peaksWorker.postMessage({ id, samples, barCount } satisfies PeaksRequest, [samples.buffer]);
		} catch {
			waiting.delete(id);
			return computePeaksSliced(samples, barCount);
		}
		return answer;
	}
	return computePeaksSliced(samples, barCount);
}

/**
 * The dim colour of a bar colour: a 3- or 6-digit hex colour at 25 % opacity; any other form
 * gives black at 25 %.
 */
export function dimColorOf(barColor: string): string {
	const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(barColor.trim());
	if (!m) return 'rgba(0, 0, 0, 0.25)';
	let hex = m[1]!;
	if (hex.length === 3) hex = [...hex].map((c) => c + c).join('');
	const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
	return `rgba(${r}, ${g}, ${b}, 0.25)`;
}

export interface Bar {
	x: number;
	y: number;
	width: number;
	height: number;
	radius: number;
	played: boolean;
}

/** The bars of `peaks` over a W x H area, coloured up to `progress`. */
export function peakBars(peaks: ArrayLike<number>, width: number, height: number, progress: number): Bar[] {
	const n = peaks.length;
	if (n === 0) return [];
	const slot = width / n;
	const bw = Math.max(1, 0.65 * slot);
	const radius = Math.min(bw / 2, 2);
	const bars: Bar[] = [];
	for (let i = 0; i < n; i++) {
		const h = Math.max(2, peaks[i]! * height * 0.88);
		bars.push({ x: i * slot + slot / 2 - bw / 2, y: height / 2 - h / 2, width: bw, height: h, radius, played: i / n <= progress });
	}
	return bars;
}

/** The faint bars drawn while audio loads. */
export function placeholderBars(barCount: number, width: number, height: number): Bar[] {
	const slot = width / barCount;
	const bw = Math.max(1, 0.65 * slot);
	return Array.from({ length: barCount }, (_, i) => {
		const h = 4 + 3 * Math.sin(0.15 * i);
		return { x: i * slot + slot / 2 - bw / 2, y: height / 2 - h / 2, width: bw, height: h, radius: 0, played: false };
	});
}

/** Where the play head stands, or null at 0, at 1 and outside. */
export const playHeadX = (progress: number, width: number): number | null =>
	progress > 0 && progress < 1 ? progress * width : null;

/** The seek fraction of a pointer over an element, held between 0 and 1. */
export function pointerFraction(clientX: number, left: number, width: number): number {
	if (!(width > 0)) return 0;
	return Math.min(1, Math.max(0, (clientX - left) / width));
}

/** The fraction a key press asks for on the waveform slider, or null for other keys. */
export function keySeekFraction(key: string, progress: number): number | null {
	const step = 0.05;
	switch (key) {
		case 'ArrowRight':
		case 'ArrowUp':
			return Math.min(1, progress + step);
		case 'ArrowLeft':
		case 'ArrowDown':
			return Math.max(0, progress - step);
		case 'PageUp':
			return Math.min(1, progress + 0.1);
		case 'PageDown':
			return Math.max(0, progress - 0.1);
		case 'Home':
			return 0;
		case 'End':
			return 1;
		default:
			return null;
	}
}
