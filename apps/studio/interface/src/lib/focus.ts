// Where the keyboard focus goes after an action. A control disabled while its action runs
// loses the focus to the page; a control that goes away takes it with it. `keepFocus` gives it
// back: to the control when it is enabled again, or to the nearest sensible control when it
// goes away, in both cases only if the focus was on it and has not moved anywhere since.

import { tick } from 'svelte';
import type { Attachment } from 'svelte/attachments';

// The element that last took the focus. A control that loses the focus by being disabled or
// removed passes it to the page without any other element taking it, so it stays the last.
let lastFocused: Element | null = null;
if (typeof document !== 'undefined') {
	document.addEventListener('focusin', (event) => (lastFocused = event.target as Element), { capture: true });
}

/** The element that last took the focus (it may have lost it since). */
export function lastFocusedElement(): Element | null {
	return lastFocused;
}

/** Whether the focus is on nothing: the page itself, or an element no longer in it. */
function focusLost(): boolean {
	const active = document.activeElement;
	return !active || active === document.body || !active.isConnected;
}

type Target = HTMLElement | null | undefined;

/** Focuses the first of `targets` that is in the page and can take the focus. */
function focusFirst(targets: Target[]): void {
	for (const target of targets) {
		if (!target?.isConnected) continue;
		// A heading or a list takes the focus from a script only.
		if (target.tabIndex < 0 && !target.hasAttribute('tabindex')) target.tabIndex = -1;
		target.focus();
		if (document.activeElement === target) return;
	}
}

/** The page's level-1 heading: where the focus goes when nothing nearer is left. */
export function pageHeading(): HTMLElement | null {
	return document.querySelector<HTMLElement>('main h1');
}

/**
 * On a control whose action disables it or takes it away: the focus comes back to it when it
 * is enabled again, or, when it goes away, to the first of `fallback` that is in the page then
 * (the list, the next entry; the page's heading at the end), if the focus was on it and has not
 * moved since.
 */
export function keepFocus(fallback: () => Target[] = () => []): Attachment<HTMLElement> {
	return (node) => {
		const owned = () => lastFocused === node && focusLost();
		const observer = new MutationObserver(() => {
			if (!(node as HTMLButtonElement).disabled && owned()) node.focus();
		});
		observer.observe(node, { attributes: true, attributeFilter: ['disabled'] });
		return () => {
			observer.disconnect();
			if (lastFocused !== node) return;
			// The view has finished changing (the next entry is in place) before the focus moves.
			void tick().then(() => {
				if (lastFocused === node && focusLost()) focusFirst([...fallback(), pageHeading()]);
			});
		};
	};
}

/**
 * After an action that took away the control with the focus where no control of its own is
 * left to carry `keepFocus` (a menu's entry, closed before the question): once the view has
 * changed, the focus goes to the first of `targets` in the page, if it is on nothing.
 */
export async function refocusIfLost(targets: () => Target[]): Promise<void> {
	await tick();
	if (focusLost()) focusFirst([...targets(), pageHeading()]);
}
