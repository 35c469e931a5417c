// Where the keyboard focus goes after an action. A control disabled while its action runs
// loses the focus to the page; a control that goes away takes it with it. `keepFocus` names
// the next place instead: a neighbour to wait on while the control is disabled (the focus comes
// back to it when it is enabled again), or the control that takes its role, the next entry or
// the section it belongs to when it goes away; in both cases only if the focus was on it and
// has not moved anywhere since.

import { tick } from 'svelte';
import type { Attachment } from 'svelte/attachments';

// The element that last took the focus. A control that loses the focus by being disabled or
// removed passes it to the page without any other element taking it, so it stays the last.
let lastFocused: Element | null = null;
if (typeof document !== 'undefined') {
	document.addEventListener('focusin', (event) => (lastFocused = event.target as Element), { capture: true });
}

// The places where the focus waits for a disabled control, and the control each waits for.
const waitingFor = new WeakMap<Element, HTMLElement>();

/**
 * The control an element stands for: the disabled control whose focus waits on it, else the
 * element itself (a dialog opened meanwhile returns the focus to the control).
 */
export function standsFor(element: Element): Element {
	return waitingFor.get(element) ?? element;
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
		if (!target?.isConnected || (target as HTMLButtonElement).disabled === true) continue;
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

/** Where the focus waits while a control is disabled, when its owner names no place. */
const HOME = 'form, [role="group"], [role="radiogroup"], [role="region"], section, dialog';

/** The plan of a control whose action disables it or takes it away (see `keepFocus`). */
export interface FocusPlan {
	/**
	 * Where the focus waits while the control is disabled (a neighbour); by default the form,
	 * group, section or dialog it sits in.
	 */
	wait?: () => Target[];
	/**
	 * A selector of the controls of its kind in a list (each entry's Remove): when the control
	 * goes away, the focus goes to the one that followed it when it took the focus (the next
	 * entry's), else the one before it, ahead of `next`.
	 */
	peers?: string;
}

/**
 * On a control whose action disables it or takes it away, if the focus was on it and has not
 * moved since:
 * - disabled, the focus waits on a neighbour (`plan.wait`), and comes back to the control when
 *   it is enabled again, if it is still where it waited;
 * - gone, the focus goes to the next of its `plan.peers`, else to the first of `next` that is
 *   in the page once the view has changed (the control that takes its role, the list), else to
 *   the page's heading.
 */
export function keepFocus(next: () => Target[] = () => [], plan: FocusPlan = {}): Attachment<HTMLElement> {
	return (node) => {
		// The neighbour the focus waits on while the control is disabled.
		let waiting: HTMLElement | null = null;
		// The control's peers around it when it took the focus: those after it, then those before it.
		let peers: HTMLElement[] = [];
		const rests = (element: Element | null) =>
			element !== null && lastFocused === element && (document.activeElement === element || focusLost());
		const held = () => rests(node) || rests(waiting);
		const disabled = () => (node as HTMLButtonElement).disabled === true;

		const stopWaiting = () => {
			if (waiting !== null && waitingFor.get(waiting) === node) waitingFor.delete(waiting);
			waiting = null;
		};
		const onFocus = () => {
			stopWaiting();
			if (!plan.peers) return;
			const all = [...document.querySelectorAll<HTMLElement>(plan.peers)];
			const at = all.indexOf(node);
			peers = at < 0 ? [] : [...all.slice(at + 1), ...all.slice(0, at).reverse()];
		};
		node.addEventListener('focus', onFocus);

		const observer = new MutationObserver(() => {
			if (disabled()) {
				if (waiting !== null || !rests(node)) return;
				focusFirst([...(plan.wait?.() ?? []), node.parentElement?.closest<HTMLElement>(HOME), pageHeading()]);
				const now = document.activeElement;
				if (now instanceof HTMLElement && now !== node && now !== document.body) {
					waiting = now;
					waitingFor.set(now, node);
				}
			} else {
				if (held()) node.focus();
				stopWaiting();
			}
		});
		observer.observe(node, { attributes: true, attributeFilter: ['disabled'] });
		return () => {
			observer.disconnect();
			node.removeEventListener('focus', onFocus);
			const place = waiting;
			const stillHeld = () => rests(node) || rests(place);
			stopWaiting();
			if (!stillHeld()) return;
			// The view has finished changing (the next entry is in place) before the focus moves.
			void tick().then(() => {
				if (stillHeld()) focusFirst([...peers, ...next(), pageHeading()]);
			});
		};
	};
}

/**
 * The control a form or panel was opened from, for the way back when it closes: attach
 * `remember` to the form; `element()` is the control that held the focus when it appeared.
 */
export function createOpener() {
	let opener: HTMLElement | null = null;
	const remember: Attachment<HTMLElement> = (node) => {
		opener = lastFocused instanceof HTMLElement && !node.contains(lastFocused) ? lastFocused : null;
	};
	return { remember, element: () => opener };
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
