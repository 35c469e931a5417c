import { describe, expect, it } from 'vitest';
import { COVER_PALETTE, coverPlan, coverSeed, mulberry32, resolvedPalette } from './coverArtPlan';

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
