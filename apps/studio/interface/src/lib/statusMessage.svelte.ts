// A page's transient status message: one at a time, a new one replaces the old.

export type StatusKind = 'info' | 'success' | 'error';

export interface StatusEntry {
	text: string;
	kind: StatusKind;
}

export const STATUS_DURATION_MS = 4000;

export interface StatusMessageOptions {
	/** The same text shown again while it is on screen keeps its timer instead of restarting it. */
	sameTextKeepsTimer?: boolean;
}

export function createStatusMessage(durationMs = STATUS_DURATION_MS, options: StatusMessageOptions = {}) {
	let entry: StatusEntry | null = $state(null);
	let timer: ReturnType<typeof setTimeout> | null = null;

	function clear() {
		if (timer !== null) clearTimeout(timer);
		timer = null;
		entry = null;
	}

	return {
		get current(): StatusEntry | null {
			return entry;
		},
		/** Shows `text`, replacing any message on screen; it goes away after the duration. */
		show(text: string, kind: StatusKind = 'info') {
			if (options.sameTextKeepsTimer && entry !== null && entry.text === text) {
				entry = { text, kind };
				return;
			}
			clear();
			entry = { text, kind };
			timer = setTimeout(() => {
				timer = null;
				entry = null;
			}, durationMs);
		},
		clear
	};
}

export type StatusMessage = ReturnType<typeof createStatusMessage>;
