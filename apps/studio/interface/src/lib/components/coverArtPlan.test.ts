import { describe, expect, it } from 'vitest';
import { COVER_PALETTE, CoverCache, coverPlan, coverSeed, mulberry32, resolvedPalette } from './coverArtPlan';

// Values computed independently of this code (32-bit FNV-1a and mulberry32 by hand).
describe('cover art seed and draws', () => {
	it.each([
		['plovex', 3947403033],
		['trk-1', 3265319962],
		['', 2166136261],
		['🎵x', 2011340857]
	])('seed of %j is %d', (id, seed) => {
		expect(coverSeed(id)).toBe(seed);
	});

	it('draws the mulberry32 sequence', () => {
		const draw = mulberry32(3947403033);
		const values = [draw(), draw(), draw(), draw()];
		[0.5306891431100667, 0.30448072496801615, 0.996200151508674, 0.9951494534034282].forEach((v, i) =>
			expect(values[i]).toBeCloseTo(v, 15)
		);
	});

	it('plans the gradient and the first circle from the first seven draws', () => {
		const plan = coverPlan('trk-1');
		expect(plan.gradient).toEqual(['#8b5cf6', '#22d3ee', '#1e1b4b']);
		expect(plan.circles).toHaveLength(14);
		const first = plan.circles[0]!;
		expect(first.x).toBeCloseTo(56.60666000843048, 9);
		expect(first.y).toBeCloseTo(17.33971232175827, 9);
		expect(first.radius).toBeCloseTo(16.551700291223824, 9);
		expect(first.colour).toBe('#8b5cf664');
		for (const c of plan.circles) expect(c.colour).toMatch(/^#[0-9a-f]{6}[3-9][0-9a-f]$/);
	});

	it('takes theme colours from the tokens, and only hex values', () => {
		const root = document.createElement('div');
		root.style.setProperty('--color-plove-purple', '#123456');
		root.style.setProperty('--color-plove-purple-light', 'rebeccapurple');
		document.body.append(root);
		const palette = resolvedPalette(root);
		expect(palette).toEqual(['#123456', ...COVER_PALETTE.slice(1)]);
		expect(coverPlan('trk-1', palette).gradient[0]).toBe('#123456');
		root.remove();
	});
});

/** A context that counts its circles and names what is copied into it. */
function countingContext(name: string) {
	const calls: string[] = [];
	const ctx = {
		canvas: name,
		calls,
		createLinearGradient: () => ({ addColorStop() {} }),
		fillRect() {},
		beginPath() {},
		arc: () => calls.push('arc'),
		fill() {},
		moveTo() {},
		lineTo() {},
		stroke() {},
		drawImage: (from: string, x: number, y: number) => calls.push(`copy ${from} at ${x},${y}`)
	};
	return ctx as unknown as CanvasRenderingContext2D & { calls: string[] };
}

function cacheOf(capacity: number, make = true) {
	let made = 0;
	const pictures: (CanvasRenderingContext2D & { calls: string[] })[] = [];
	const cache = new CoverCache<never>(() => {
		if (!make) return null;
		const context = countingContext(`picture${made++}`);
		pictures.push(context);
		return { picture: context.canvas as never, context };
	}, capacity);
	/** What showing `id` did: drew it (14 circles) or copied which picture. */
	const show = (id: string, palette: readonly string[] = COVER_PALETTE) => {
		const ctx = countingContext('shown');
		cache.draw(ctx, id, palette);
		return ctx.calls.every((c) => c === 'arc') && ctx.calls.length === 14 ? 'drawn' : ctx.calls.join();
	};
	return { cache, show, pictures };
}

describe('cover picture cache', () => {
	it('draws a cover once and copies the kept picture, unchanged, after that', () => {
		const { cache, show, pictures } = cacheOf(4);
		expect(show('trk-1')).toBe('drawn');
		expect(pictures[0]!.calls).toEqual(['copy shown at 0,0']);
		expect(show('trk-1')).toBe('copy picture0 at 0,0');
		expect(show('trk-2')).toBe('drawn');
		expect(show('trk-1')).toBe('copy picture0 at 0,0');
		expect(cache.size).toBe(2);
	});

	it('keys the picture by the seed and the palette', () => {
		const { show } = cacheOf(4);
		// Two ids with one seed show one picture (the plan depends on the seed alone).
		const [x, y] = ['costarring', 'liquid'];
		expect(coverSeed(x)).toBe(coverSeed(y));
		expect(show(x)).toBe('drawn');
		expect(show(y)).toBe('copy picture0 at 0,0');
		// A theme colour changed: drawn again.
		expect(show(x, ['#123456', ...COVER_PALETTE.slice(1)])).toBe('drawn');
	});

	it('keeps at most its capacity, dropping the least recently shown', () => {
		const { cache, show } = cacheOf(3);
		for (const id of ['a', 'b', 'c']) expect(show(id)).toBe('drawn');
		expect(show('a')).toBe('copy picture0 at 0,0');
		expect(show('d')).toBe('drawn');
		expect(cache.size).toBe(3);
		expect(show('b')).toBe('drawn');
		expect(show('a')).toBe('copy picture0 at 0,0');
		expect(show('c')).toBe('drawn');
		expect(cache.size).toBe(3);
	});

	it('still draws where no picture can be kept', () => {
		const { cache, show } = cacheOf(3, false);
		expect(show('trk-1')).toBe('drawn');
		expect(show('trk-1')).toBe('drawn');
		expect(cache.size).toBe(0);
	});
});
