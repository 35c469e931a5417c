// The studio's job poll: a pass over the active jobs 3 s after the list of active jobs last
// changed, one job request at a time, and only while the page is shown.

import { whileBusy } from '$lib/busy';

export const JOB_POLL_INTERVAL_MS = 3000;

export interface JobPoll {
	/** The page is shown: polling may run. */
	start(): void;
	/** The page is left: no timer stays, and a pass under way sends nothing more. */
	stop(): void;
	/** The active jobs changed (ids, newest first): the 3 s count starts again. */
	update(activeIds: readonly string[]): void;
}

/**
 * `refresh` asks the engine for one job; a failure ends the pass, and the next pass starts
 * again from the first active job.
 */
export function createJobPoll(refresh: (id: string) => Promise<unknown>, intervalMs = JOB_POLL_INTERVAL_MS): JobPoll {
	let shown = false;
	let active: readonly string[] = [];
	let timer: ReturnType<typeof setTimeout> | null = null;
	const flags = { passRunning: false };

	function clearTimer() {
		if (timer !== null) clearTimeout(timer);
		timer = null;
	}

	function schedule() {
		clearTimer();
		if (shown && active.length > 0) timer = setTimeout(onTimer, intervalMs);
	}

	function onTimer() {
		timer = null;
		// A change during a pass restarts the count; a pass is never run beside another.
		void pass();
	}

	async function pass() {
		const ended = await whileBusy(flags, 'passRunning', async () => {
			for (const id of [...active]) {
				if (!shown) return false;
				try {
					await refresh(id);
				} catch {
					break;
				}
			}
			return true;
		});
		// Nothing changed during the pass (a failed refresh, say): the next pass is 3 s away.
		if (ended && timer === null) schedule();
	}

	return {
		start() {
			shown = true;
			schedule();
		},
		stop() {
			shown = false;
			clearTimer();
		},
		update(activeIds) {
			active = [...activeIds];
			schedule();
		}
	};
}
