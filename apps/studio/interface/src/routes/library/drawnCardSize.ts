// The room a card not drawn yet reserves. Cards out of sight are not laid out until scrolled to
// (content-visibility), and a card never drawn reserves a guessed height; when the guess is off,
// the list grows or shrinks as cards are drawn, and what is under the pointer moves (after a page
// change, the pagination bar). Every card of the grid has the same height at a given width, so
// the height of the cards drawn is the one to reserve.

import type { Action } from 'svelte/action';

/** The custom property the cards read their reserved block size from. */
export const CARD_BLOCK_SIZE = '--card-block-size';

/** A card that content-visibility leaves undrawn reports the size reserved, not its own. */
const isDrawn = (card: Element) => card.checkVisibility?.({ contentVisibilityAuto: true }) ?? true;

/** Keeps on the grid the content height of its drawn cards, for the cards to reserve. */
export const drawnCardSize: Action<HTMLElement> = (grid) => {
	const sizes = new ResizeObserver((entries) => {
		for (const entry of entries) {
			const height = entry.contentBoxSize[0]?.blockSize ?? 0;
			if (height > 0 && isDrawn(entry.target)) grid.style.setProperty(CARD_BLOCK_SIZE, `${height}px`);
		}
	});
	const observeCards = () => {
		sizes.disconnect();
		for (const card of grid.children) sizes.observe(card);
	};
	const cards = new MutationObserver(observeCards);
	cards.observe(grid, { childList: true });
	observeCards();
	return {
		destroy() {
			cards.disconnect();
			sizes.disconnect();
		}
	};
};
