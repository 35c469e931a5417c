// Where the keyboard focus goes after an action. A control disabled while its action runs
// loses the focus to the page; a control that goes away takes it with it. One rule, watched by
// the root layout (`holdFocusInPage`), keeps it off the page for every control: the focus goes
// to the nearest place still there, the same control of the next entry of its list, else of the
// one before it, else the list or section it sat in, else the page's heading. `keepFocus` names
// a better place where a control has one: a neighbour to wait on while the control is disabled
// (the focus comes back to it when it is enabled again), or the control that takes its role
// when it goes away; in both cases only if the focus was on it and has not moved anywhere since.
// A pointer press anywhere, or Escape, means the user moved on: nothing is taken back then.

import { tick } from 'svelte';
import type { Attachment } from 'svelte/attachments';

// The element that last took the focus, and where it sat then. A control that loses the focus
// by being disabled or removed passes it to the page without any other element taking it, so it
// stays the last.
let lastFocused: Element | null = null;
let lastPlace: Place | null = null;
if (typeof document !== 'undefined') {
	document.addEventListener(
		'focusin',
		(event) => {
			lastFocused = event.target as Element;
			// Taken now: once the control has gone, its entry and list cannot be found any more.
			lastPlace = placeOf(lastFocused);
		},
		{ capture: true }
	);
	// The focus on its way to another element: the page may change under the control losing it
	// (its toolbar hidden) before that element has taken it, and nothing must take it back then.
	document.addEventListener(
		'focusout',
		(event) => {
			if (event.relatedTarget instanceof Element) lastFocused = event.relatedTarget;
		},
		{ capture: true }
	);
	// A press anywhere but on the control with the focus: the user has moved on.
	document.addEventListener(
		'pointerdown',
		(event) => {
			const active = document.activeElement;
			const onIt = active !== null && active === lastFocused && !waitingFor.has(active) && active.contains(event.target as Node);
			if (!onIt) forget();
		},
		{ capture: true }
	);
}

/** Forgets where the focus was: nothing takes it back or hands it on any more. */
function forget(): void {
	lastFocused = null;
	lastPlace = null;
}

/** Escape: the focus leaves the page's controls, and stays off them. */
export function letFocusGo(): void {
	forget();
	if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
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

/**
 * Focuses the first of `targets` that is in the page and can take the focus, without scrolling:
 * the page stays where the user left it.
 */
function focusFirst(targets: Target[]): void {
	for (const target of targets) {
		if (!target?.isConnected || (target as HTMLButtonElement).disabled === true) continue;
		// A heading, a list or a section takes the focus from a script only, for as long as it holds it.
		const lent = target.tabIndex < 0 && !target.hasAttribute('tabindex');
		if (lent) target.tabIndex = -1;
		target.focus({ preventScroll: true });
		if (document.activeElement === target) {
			if (lent) giveBackWhenLeft(target);
			return;
		}
		if (lent) target.removeAttribute('tabindex');
	}
}

/** Takes away the `tabindex` lent to `target` once the focus has left it (not the window). */
function giveBackWhenLeft(target: HTMLElement): void {
	const onBlur = () => {
		if (document.activeElement === target) return;
		target.removeEventListener('blur', onBlur);
		target.removeAttribute('tabindex');
	};
	target.addEventListener('blur', onBlur);
}

/** The page's level-1 heading: where the focus goes when nothing nearer is left. */
export function pageHeading(): HTMLElement | null {
	return document.querySelector<HTMLElement>('main h1');
}

/** A control's list entry: the element the entries of its list repeat. */
interface Place {
	element: Element;
	/** The list its entry sits in, and the entry's index among the entries with a control of its kind. */
	list: Element | null;
	index: number;
	/** The control of its kind in an entry of its list. */
	inEntry: (entry: Element) => HTMLElement | null;
	/** The elements it sat in, the nearest first. */
	ancestors: HTMLElement[];
}

// A list entry never reaches past these: the controls of two sections are not entries of a list.
const BOUNDARY = 'main, dialog, section, [role="region"], body';
// The lists and sections that take the focus when no entry of a list is left.
const CONTAINER =
	'ul, ol, [role="list"], [role="listbox"], [role="log"], form, [role="group"], [role="radiogroup"], [role="region"], section, dialog';

/**
 * Where `element` sits: the nearest of its ancestors whose parent holds more elements of the
 * same tag with a control like it (same tag and classes) is its entry, and that parent its list.
 */
function placeOf(element: Element): Place {
	const classes = element.getAttribute('class') ?? '';
	const like = (root: Element) =>
		[...root.querySelectorAll<HTMLElement>(element.tagName)].filter((el) => (el.getAttribute('class') ?? '') === classes);
	const ancestors: HTMLElement[] = [];
	for (let at = element.parentElement; at; at = at.parentElement) ancestors.push(at);
	const place: Place = { element, list: null, index: -1, inEntry: () => null, ancestors };
	for (const entry of ancestors) {
		const list = entry.parentElement;
		if (!list || entry.matches(BOUNDARY)) break;
		const entries = [...list.children].filter((el) => el.tagName === entry.tagName && like(el).length > 0);
		if (entries.length < 2) continue;
		// Counted from the entry's end: an entry's optional controls come before its last ones.
		const own = like(entry);
		const fromEnd = own.length - 1 - own.indexOf(element as HTMLElement);
		const entryTag = entry.tagName;
		return {
			...place,
			list,
			index: entries.indexOf(entry),
			inEntry: (el) => {
				if (el.tagName !== entryTag) return null;
				const found = like(el);
				return found[found.length - 1 - fromEnd] ?? null;
			}
		};
	}
	return place;
}

/**
 * The controls of the same kind in the entries of `place`'s list as it is now: from its index
 * on (the entry that came next, once its own has gone), then the ones before it, nearest first.
 */
function peersOf(place: Place | null): HTMLElement[] {
	if (!place?.list?.isConnected) return [];
	const found = [...place.list.children].map(place.inEntry).filter((el): el is HTMLElement => el !== null);
	const at = Math.min(place.index, found.length);
	return [...found.slice(at), ...found.slice(0, at).reverse()].filter((el) => el !== place.element);
}

/** The lists and sections `place`'s control sat in that are still in the page, nearest first. */
function containersOf(place: Place | null): HTMLElement[] {
	return (place?.ancestors ?? []).filter((el) => el.isConnected && el.matches(CONTAINER));
}

/**
 * Whether `element` has left the page or been disabled. One on its way out (inert while it
 * fades) has not left yet: its owner's plan acts when it has.
 */
function gone(element: Element): boolean {
	return !element.isConnected || (element as HTMLButtonElement).disabled === true;
}

/**
 * The one rule, for every control: when the focus falls to the page because the control that
 * had it went away or was disabled, it goes to the nearest place still there (see the top of
 * this file). A control's own plan (`keepFocus`, a dialog's way back) acts first; this looks
 * once the view has settled. Answers the function that stops it.
 */
export function holdFocusInPage(): () => void {
	let queued = false;
	const check = () => {
		if (queued || lastFocused === null || !gone(lastFocused) || !focusLost()) return;
		queued = true;
		setTimeout(() => {
			queued = false;
			const element = lastFocused;
			if (element === null || !gone(element) || !focusLost()) return;
			const place = lastPlace?.element === element ? lastPlace : null;
			focusFirst([...peersOf(place), ...containersOf(place), pageHeading()]);
		});
	};
	const observer = new MutationObserver(check);
	observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
	document.addEventListener('focusout', check);
	return () => {
		observer.disconnect();
		document.removeEventListener('focusout', check);
	};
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
	 * Where the focus goes first when the control goes away: by default the same control of
	 * the next entry of its list, else of the one before it (see `holdFocusInPage`); a selector
	 * names other peers (the next of them when it took the focus, else the one before it);
	 * `false` none (its action takes the entries after it away too), straight to `next`.
	 */
	peers?: string | false;
}

/**
 * On a control whose action disables it or takes it away, if the focus was on it and has not
 * moved since:
 * - disabled, the focus waits on a neighbour (`plan.wait`), and comes back to the control when
 *   it is enabled again, if it is still where it waited;
 * - gone from the page, the focus goes to its peers (`plan.peers`), else to the first of `next`
 *   that is in the page once the view has changed (the control that takes its role, the list),
 *   else to the page's heading. A clean-up while the control is still in the page moves nothing.
 */
export function keepFocus(next: () => Target[] = () => [], plan: FocusPlan = {}): Attachment<HTMLElement> {
	return (node) => {
		// The neighbour the focus waits on while the control is disabled.
		let waiting: HTMLElement | null = null;
		// The control's peers around it when it took the focus (by `plan.peers`): those after it, then those before it.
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
			if (typeof plan.peers !== 'string') return;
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
				if (held()) node.focus({ preventScroll: true });
				stopWaiting();
			}
		});
		observer.observe(node, { attributes: true, attributeFilter: ['disabled'] });
		return () => {
			observer.disconnect();
			node.removeEventListener('focus', onFocus);
			const place = waiting;
			// Its entry and list, taken when it took the focus.
			const where = lastPlace?.element === node ? lastPlace : null;
			stopWaiting();
			// The view has finished changing (the next entry is in place) before the focus moves.
			void tick().then(() => {
				if (node.isConnected || !(rests(node) || rests(place))) return;
				const first = plan.peers === false ? [] : typeof plan.peers === 'string' ? peers : peersOf(where);
				focusFirst([...first, ...next(), pageHeading()]);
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
