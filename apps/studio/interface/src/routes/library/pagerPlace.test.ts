import { describe, expect, it } from 'vitest';
import { pagerPlacement } from './pagerPlace';

describe('the place of the pagination bar after a page change', () => {
	// A window 800 px high; the bar is to stay 713 px below its top.
	it.each([
		['a longer page: scrolled down by the growth, with room made below', 2678, 2700, { scrollTop: 1965, above: 0, below: 65 }],
		['a longer page with room enough below', 2678, 3000, { scrollTop: 1965, above: 0, below: 0 }],
		['a shorter page whose bar would sit higher than it can be scrolled: room above', 600, 700, { scrollTop: 0, above: 113, below: 0 }],
		['a fractional place: whole pixels scrolled, the rest as room above', 1000.5, 2000, { scrollTop: 288, above: 0.5, below: 0 }]
	])('%s', (_, offset, content, placement) => {
		expect(pagerPlacement(offset, 713, content, 800)).toEqual(placement);
	});
});
