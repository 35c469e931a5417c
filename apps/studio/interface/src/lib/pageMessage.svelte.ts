// A page's transient message: one text at a time, a new one replaces the one shown, and it
// goes away on its own after its time. `PageMessage.svelte` draws it.

import type { Component } from 'svelte';

export type MessageKind = 'info' | 'success' | 'error';

export interface MessageEntry {
	text: string;
	kind: MessageKind;
}

/** How long most pages show a message. */
export const MESSAGE_SHOWN_MS = 4000;

/**
 * What showing a message does to the clock:
 * - `restart`: every message is shown its full time from when it was set;
 * - `same-text-keeps`: as `restart`, but the very text already on screen set again changes
 *   nothing (its clock runs on);
 * - `each-own`: every message sets its own timer, whose end clears whatever shows by then.
 */
export type MessageClock = 'restart' | 'same-text-keeps' | 'each-own';

export interface MessageTiming {
	/** How long a message shows; null keeps it until it is replaced or cleared. */
	shownMs?: number | null;
	clock?: MessageClock;
}

export function createPageMessage({ shownMs = MESSAGE_SHOWN_MS, clock = 'restart' }: MessageTiming = {}) {
	let entry: MessageEntry | null = $state(null);
	const timers = new Set<ReturnType<typeof setTimeout>>();

	function stopTimers() {
		timers.forEach(clearTimeout);
		timers.clear();
	}

	function startTimer() {
		if (shownMs === null) return;
		const timer = setTimeout(() => {
			timers.delete(timer);
			entry = null;
		}, shownMs);
		timers.add(timer);
	}

	return Object.freeze({
		get current(): MessageEntry | null {
			return entry;
		},
		/** Shows `text`, replacing any message on screen. */
		show(text: string, kind: MessageKind = 'info') {
			const same = entry !== null && entry.text === text;
			entry = { text, kind };
			if (clock === 'same-text-keeps' && same) return;
			if (clock !== 'each-own') stopTimers();
			startTimer();
		},
		/** Takes the message away now (and stops its clock): the page is left, or it has no say any more. */
		clear() {
			stopTimers();
			entry = null;
		}
	});
}

export type PageMessageStore = ReturnType<typeof createPageMessage>;

/** How a page draws its message (PageMessage.svelte). */
export interface MessageViewProps {
	message: PageMessageStore;
	/** Where the page's layout puts it: fixed at the top right, fixed at the bottom centre, or in the flow. */
	position: 'top-right' | 'bottom-centre' | 'inline';
	/** How assistive technology hears it: politely (a status), at once (an alert), or at once only for an error. */
	announce: 'polite' | 'assertive' | 'by-kind';
	/** A card coloured by the message's kind, or a banner in the danger colour with an icon. */
	look?: 'card' | 'banner';
	icon?: Component<{ class?: string; 'aria-hidden'?: 'true' }>;
	fadeMs?: number;
	testid?: string;
	/** The page's layer, width and shadow (utility classes). */
	class?: string;
}
