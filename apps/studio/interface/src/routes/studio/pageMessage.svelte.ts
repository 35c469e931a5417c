// The studio's messages: the page's one message, and the session panel's own.

import { createStatusMessage, STATUS_DURATION_MS } from '$lib/statusMessage.svelte';

/**
 * The page message: one text at a time, gone 4 s after its last change; showing the very
 * text already on screen changes nothing (its clock runs on).
 */
export const createPageMessage = () => createStatusMessage(STATUS_DURATION_MS, { sameTextKeepsTimer: true });

export type PageMessage = ReturnType<typeof createPageMessage>;

/**
 * The session panel's message: every message sets its own timer, whose end clears the
 * message area whatever it shows by then.
 */
export function createPanelMessage(durationMs = 3000) {
	let text: string | null = $state(null);
	const timers = new Set<ReturnType<typeof setTimeout>>();
	return {
		get current() {
			return text;
		},
		show(message: string) {
			text = message;
			const timer = setTimeout(() => {
				timers.delete(timer);
				text = null;
			}, durationMs);
			timers.add(timer);
		},
		/** Stops every timer (the panel is gone). */
		dispose() {
			timers.forEach(clearTimeout);
			timers.clear();
		}
	};
}
