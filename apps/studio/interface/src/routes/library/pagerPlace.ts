// The pagination bar stays where it is in the window when a click on it changes the page, so a
// second click at the same spot finds the same button, never a track. The new page can be
// longer or shorter than the one before, and its cards are drawn only as they come into view
// (drawnCardSize.ts): until the user moves the page himself, every change of the list's height
// is answered by scrolling the list by as much. Where scrolling cannot go far enough (a short
// last page near the top of the list, or a long page after a short one that left no room
// below the bar), the room is made with blank space above or below the bar; the tracks are
// always all shown.

import type { Action } from 'svelte/action';

/** Marks the pagination bar inside the scrolled area. */
export const PAGER = 'data-pager';
/** Marks the blank element at the end of the scrolled area that gives the room below the bar. */
export const PAGER_ROOM = 'data-pager-room';

/**
 * Where the bar has to be in its scrolled area, and what that takes: `offset` is the bar's
 * distance from the content's top without any room above it, `target` its wanted distance from
 * the area's top edge, `content` the content's height without any room below. Answers the scroll
 * position (whole pixels) and the blank room above and below the bar.
 */
export function pagerPlacement(offset: number, target: number, content: number, height: number) {
	const scrollTop = Math.max(0, Math.ceil(offset - target));
	const above = target - offset + scrollTop;
	const below = Math.max(0, scrollTop + height - (content + above));
	return { scrollTop, above, below };
}

const px = (value: string) => Number.parseFloat(value) || 0;

/** Keeps the pagination bar in place in the scrolled area `scroller` across page changes. */
export const keepPagerInPlace: Action<HTMLElement> = (scroller) => {
	// The bar's distance from the area's top edge to keep, while the user has not moved the page.
	let target: number | null = null;

	const bar = () => scroller.querySelector<HTMLElement>(`[${PAGER}]`);
	const room = () => scroller.querySelector<HTMLElement>(`[${PAGER_ROOM}]`);

	function keep() {
		const nav = bar();
		const below = room();
		if (target === null || !nav || !below) return;
		const above = px(nav.style.marginTop);
		const top = scroller.getBoundingClientRect().top + scroller.clientTop;
		const offset = nav.getBoundingClientRect().top - top + scroller.scrollTop - above;
		// The content ends where the room below begins.
		const content = below.getBoundingClientRect().top - top + scroller.scrollTop - above;
		const place = pagerPlacement(offset, target, content, scroller.clientHeight);
		nav.style.marginTop = place.above > 0 ? `${place.above}px` : '';
		below.style.height = `${place.below}px`;
		scroller.scrollTop = place.scrollTop;
	}

	function hold(event: Event) {
		const nav = bar();
		if (!nav || !(event.target instanceof Element) || !nav.contains(event.target.closest('button'))) return;
		target = nav.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop;
		keep();
	}

	// The user moves the page himself: from then on it is his.
	function release() {
		target = null;
	}

	const sizes = new ResizeObserver(keep);
	for (const child of scroller.children) sizes.observe(child);
	const releasing = ['wheel', 'touchstart', 'pointerdown', 'keydown'] as const;
	scroller.addEventListener('click', hold);
	for (const type of releasing) window.addEventListener(type, release, { capture: true, passive: true });
	return {
		destroy() {
			sizes.disconnect();
			scroller.removeEventListener('click', hold);
			for (const type of releasing) window.removeEventListener(type, release, { capture: true });
		}
	};
};
