// How many modal dialogs are open. The root layout's shortcuts wait while any is: a question
// is answered on the page that asked it.

const open = $state({ count: 0 });

/** Whether a modal dialog is open. */
export function isModalOpen(): boolean {
	return open.count > 0;
}

/** Counts a dialog in; the function it answers counts it out again. */
export function trackModal(): () => void {
	open.count += 1;
	let counted = true;
	return () => {
		if (counted) open.count -= 1;
		counted = false;
	};
}

// The control that last had the focus: the opener of a dialog when the opener itself lost the
// focus on the way (a button disabled while its request runs).
let lastFocused: Element | null = null;
if (typeof document !== 'undefined') {
	document.addEventListener('focusin', (event) => (lastFocused = event.target as Element), { capture: true });
}

// The openers of the open dialogs, for a dialog opened from inside another one.
const openers = new WeakMap<Element, HTMLElement[]>();

/**
 * The controls the focus goes back to when the dialog opening now closes: the control it was
 * opened from, then, where that was inside another dialog that may close first (the drawer
 * that gives way to the variation dialog), that dialog's own openers.
 */
export function openersOfDialog(dialog: HTMLDialogElement): HTMLElement[] {
	const active = document.activeElement;
	const opener = active && active !== document.body ? active : lastFocused;
	if (!(opener instanceof HTMLElement) || !opener.isConnected) return [];
	const outer = opener.closest('dialog');
	const chain = [opener, ...((outer && openers.get(outer)) ?? [])];
	openers.set(dialog, chain);
	return chain;
}

/** Gives the focus back to the first of the openers still in the page. */
export function refocus(chain: HTMLElement[]): void {
	chain.find((el) => el.isConnected)?.focus();
}

const TABBABLE = 'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"]';

/** The controls inside `root` that Tab visits, in order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
	return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
		(el) =>
			el.tabIndex >= 0 &&
			!(el as HTMLButtonElement).disabled &&
			!(el instanceof HTMLInputElement && el.type === 'hidden') &&
			el.getClientRects().length > 0
	);
}

/** Draws a page message above the open dialogs (the browser's top layer, as a popover), where
 *  it stays readable while a dialog is open: a drawer's save is reported over the drawer. */
export function aboveDialogs(node: HTMLElement) {
	if (typeof node.showPopover !== 'function') return;
	node.popover = 'manual';
	node.showPopover();
	return {
		destroy() {
			if (node.isConnected && node.matches(':popover-open')) node.hidePopover();
		}
	};
}
