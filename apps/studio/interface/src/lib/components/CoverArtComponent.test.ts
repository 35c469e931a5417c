import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import CoverArt from './CoverArt.svelte';

/** A 2D context that records every drawing call (jsdom has no canvas). */
function recordingContext(log: string[]) {
	const fmt = (v: unknown) => (typeof v === 'number' ? v.toFixed(6) : String(v));
	return new Proxy(
		{},
		{
			get(_t, prop: string) {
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
	);
}

function drawingsOf(id: string | undefined) {
	const log: string[] = [];
	vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
		() => recordingContext(log) as unknown as CanvasRenderingContext2D
	);
	const view = render(CoverArt, id === undefined ? {} : { trackId: id });
	return { log, view };
}

afterEach(() => vi.restoreAllMocks());

describe('CoverArt', () => {
	it('draws the same picture for the same id, another for another id', async () => {
		const a = drawingsOf('trk-1').log.join('\n');
		const b = drawingsOf('trk-1').log.join('\n');
		const c = drawingsOf('trk-2').log.join('\n');
		const d = drawingsOf(undefined).log.join('\n');
		const e = drawingsOf('plovex').log.join('\n');
		expect(a).toBe(b);
		expect(a).not.toBe(c);
		expect(d).toBe(e);
		expect(a.match(/^arc\(/gm)).toHaveLength(14);
		// Eleven vertical and eleven horizontal grid lines.
		expect(a.match(/^stroke\(/gm)).toHaveLength(22);
		expect(a).toContain('lineTo(240.000000,256.000000)');
		expect(a).toContain('lineTo(256.000000,240.000000)');
	});

	it('is a hidden 256 px canvas shown at the given size, redrawn when the id changes', async () => {
		const { log, view } = drawingsOf('trk-1');
		const canvas = view.container.querySelector('canvas')!;
		expect(canvas).toHaveAttribute('aria-hidden', 'true');
		expect([canvas.width, canvas.height]).toEqual([256, 256]);
		expect(canvas.style.width).toBe('64px');
		const first = log.length;
		await view.rerender({ trackId: 'trk-9', size: 220 });
		await tick();
		expect(canvas.style.width).toBe('220px');
		expect(log.length).toBe(first * 2);
	});
});
