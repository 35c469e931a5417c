import { untrack } from 'svelte';
import { lastFocusedElement, refocusIfLost, standsFor } from './focus';
import type { MessageViewProps } from './pageMessage.svelte';

/**
 * A list that components join in an effect and leave in its teardown. The list itself is a
 * plain array; its readers see a copy of it as state. A teardown reads state as it was before
 * the change that ended its component, and that can be long before the teardown runs: the
 * drawer that gives way to the variation dialog leaves when its slide-out ends, 300 ms after
 * the variation dialog joined. Reading the state there would give the list without the
 * variation dialog, and writing that back would lose it.
 */
function registry<T>() {
	const items: T[] = [];
	let seen: readonly T[] = $state.raw([]);
	const publish = () =>
		untrack(() => {
			seen = [...items];
		});
	return {
		/** The members, in the order they joined. */
		get items(): readonly T[] {
			return seen;
		},
		/** Adds `item`; the function it answers takes it out again (once). */
		join(item: T): () => void {
			items.push(item);
			publish();
			return () => {
				const at = items.indexOf(item);
				if (at < 0) return;
				items.splice(at, 1);
				publish();
			};
		}
	};
}

// The open modal dialogs, in the order they opened: the last is on top. The root layout's
// shortcuts wait while any is open (a question is answered on the page that asked it), and a
// page message shown meanwhile is drawn inside the one on top (see PageMessage).
const open = registry<HTMLDialogElement>();

/** Whether a modal dialog is open. */
export function isModalOpen(): boolean {
	return open.items.length > 0;
}

/** The open modal dialog on top, if any. */
export function topDialog(): HTMLDialogElement | null {
	return open.items.at(-1) ?? null;
}

/** Counts a dialog in; the function it answers counts it out again. */
export function trackModal(dialog: HTMLDialogElement): () => void {
	return open.join(dialog);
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
	// The opener itself may have lost the focus on the way (a button disabled while its request
	// runs), or left it waiting on a neighbour.
	const opener = active && active !== document.body ? standsFor(active) : lastFocusedElement();
	if (!(opener instanceof HTMLElement) || !opener.isConnected) return [];
	const outer = opener.closest('dialog');
	const chain = [opener, ...((outer && openers.get(outer)) ?? [])];
	openers.set(dialog, chain);
	return chain;
}

/**
 * Gives the focus back to the first of the openers still in the page; with `returnto`, once
 * the view has changed, to the first of them or of `returnto` still there (the action that
 * closed the dialog may have taken its opener away too).
 */
export function refocus(chain: HTMLElement[], returnto?: () => (HTMLElement | null | undefined)[]): void {
	chain.find((el) => el.isConnected)?.focus();
	if (returnto) void refocusIfLost(() => [...chain, ...returnto()]);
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

/** Draws an element in the browser's top layer (as a popover), above the dialog it sits in. */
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

// The page messages shown on the page (PageMessage): while a modal dialog is open, the dialog on
// top draws them inside itself, so that they are seen, announced and take their own clicks
// (everything outside a modal dialog is inert, even a popover drawn above it).
const raised = registry<{ id: number; props: () => MessageViewProps }>();
let nextRaised = 1;

/** Registers a page message for the dialogs to draw; the function it answers takes it back. */
export function raiseOverDialogs(props: () => MessageViewProps): () => void {
	return raised.join({ id: nextRaised++, props });
}

/** The page messages the dialog on top draws. */
export function raisedMessages(): readonly { id: number; props: () => MessageViewProps }[] {
	return raised.items;
}
