import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import CoverArt from './CoverArt.svelte';
import { drawCover } from './coverArtPlan';

/** A 2D context that records every drawing call (jsdom has no canvas); canvases by their number. */
function recordingContext(canvas: HTMLCanvasElement | null, log: string[], nameOf: (c: HTMLCanvasElement) => string) {
	const fmt = (v: unknown) =>
		typeof v === 'number' ? v.toFixed(6) : v instanceof HTMLCanvasElement ? nameOf(v) : String(v);
	return new Proxy(
		{},
		{
			get(_t, prop: string) {
				if (prop === 'canvas') return canvas;
				if (prop === 'createLinearGradient') {
					return (...a: unknown[]) => {
						log.push(`gradient(${a.map(fmt)})`);
						return { addColorStop: (o: number, c: string) => log.push(`stop(${fmt(o)},${c})`) };
					};
				}
				return (...a: unknown[]) => log.push(`${prop}(${a.map(fmt)})`);
			},
			set(_t, prop: string, value: unknown) {
				log.push(`${prop}=${typeof value === 'object' ? 'gradient' : fmt(value)}`);
				return true;
			}
		}
	) as unknown as CanvasRenderingContext2D;
}

/** Every canvas's drawing calls, the shown covers' and the kept pictures' alike. */
function recordCanvases() {
	const logs = new Map<HTMLCanvasElement, string[]>();
	const nameOf = (c: HTMLCanvasElement) => `canvas${[...logs.keys()].indexOf(c)}`;
	vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
		if (!logs.has(this)) logs.set(this, []);
		return recordingContext(this, logs.get(this)!, nameOf);
	} as unknown as HTMLCanvasElement['getContext']);
	const shown = (id: string | number | undefined) => {
		const view = render(CoverArt, id === undefined ? {} : { trackId: id });
		const canvas = view.container.querySelector('canvas')!;
		return { view, canvas, name: nameOf(canvas), log: logs.get(canvas)! };
	};
	return { logs, nameOf, shown };
}

function drawing(id: string) {
	const log: string[] = [];
	drawCover(recordingContext(null, log, String), id, ['#000001', '#000002', '#000003', '#000004', '#000005', '#000006']);
	return log.join('\n');
}

afterEach(() => vi.restoreAllMocks());

describe('CoverArt', () => {
	it('draws the same picture for the same id, another for another id', () => {
		expect(drawing('trk-1')).toBe(drawing('trk-1'));
		expect(drawing('trk-1')).not.toBe(drawing('trk-2'));
		const a = drawing('trk-1');
		expect(a.match(/^arc\(/gm)).toHaveLength(14);
		// Eleven vertical and eleven horizontal grid lines.
		expect(a.match(/^stroke\(/gm)).toHaveLength(22);
		expect(a).toContain('lineTo(240.000000,256.000000)');
		expect(a).toContain('lineTo(256.000000,240.000000)');
	});

	it('draws a cover once, then copies the kept picture of it (also for the default id)', () => {
		const { logs, nameOf, shown } = recordCanvases();
		const first = shown('cover-a');
		expect(first.log.filter((l) => l.startsWith('arc('))).toHaveLength(14);
		// The picture kept is a copy of what was drawn.
		const kept = [...logs].find(([, log]) => log.join() === `drawImage(${first.name},0.000000,0.000000)`);
		expect(kept).toBeDefined();
		const again = shown('cover-a');
		expect(again.log).toEqual([`drawImage(${nameOf(kept![0])},0.000000,0.000000)`]);
		expect(shown('cover-b').log.filter((l) => l.startsWith('arc('))).toHaveLength(14);

		// A number id (as the engine may send it) is drawn as its text.
		expect(shown(42).log.filter((l) => l.startsWith('arc('))).toHaveLength(14);

		const byDefault = shown(undefined);
		expect(byDefault.log.filter((l) => l.startsWith('arc('))).toHaveLength(14);
		expect(shown('plovex').log).toHaveLength(1);
	});

	it('is a hidden 256 px canvas shown at the given size, redrawn when the id changes', async () => {
		const { shown } = recordCanvases();
		const { view, canvas, log } = shown('cover-c');
		expect(canvas).toHaveAttribute('aria-hidden', 'true');
		expect([canvas.width, canvas.height]).toEqual([256, 256]);
		expect(canvas.style.width).toBe('64px');
		const first = log.length;
		await view.rerender({ trackId: 'cover-d', size: 220 });
		await tick();
		expect(canvas.style.width).toBe('220px');
		expect(log.length).toBe(first * 2);
		expect(log.slice(first).filter((l) => l.startsWith('arc('))).toHaveLength(14);
	});
});
