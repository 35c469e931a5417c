// The connection and updates sections: Reconnect, and the update check.

import type { UpdateInfo } from '$lib/api/backendClient';
import { readUpdateInfo, required } from '$lib/api/backendClient';
import { whileBusy } from '$lib/busy';
import { errorMessage } from '$lib/errors';
import { defineStore } from '$lib/stores/store';
import type { SectionHelpers } from './settingsPage.svelte';

/** The Connection section's Reconnect: one check of the connection, then one GPU refresh of the page's. */
export function createConnectionSection({
	engine,
	say,
	settle,
	refreshGpu
}: SectionHelpers & { refreshGpu: () => Promise<void> }) {
	const state = $state({ reconnecting: false });

	async function reconnect(): Promise<void> {
		await whileBusy(state, 'reconnecting', async () => {
			await settle(engine.checkConnection);
			await refreshGpu();
			say(
				engine.getConnectionStatus() === 'connected' ? 'Reconnected to backend' : 'Reconnect attempted',
				engine.getConnectionStatus() === 'connected' ? 'success' : 'info'
			);
		});
	}

	return defineStore(state, { reconnect });
}

/** The About & Updates section: the update check, its last answer and its last failure. */
export function createUpdatesSection({ engine, say }: SectionHelpers) {
	const state = $state({
		checking: false,
		/** The last answer of this visit; it stays shown when a later check fails. */
		info: null as UpdateInfo | null,
		/** The text of the last failed check; shown beside the button, not as the page message. */
		error: null as string | null
	});

	async function check(): Promise<void> {
		if (state.checking) return;
		state.error = null;
		await whileBusy(
			state,
			'checking',
			async () => {
				// An answer that does not say which version runs is a failed check.
				const answer = required(readUpdateInfo(await engine.checkUpdates()));
				state.info = answer;
				say(
					answer.update_available ? `Update available: v${answer.latest_version ?? ''}` : 'You are running the latest version',
					'success'
				);
			},
			(err) => (state.error = errorMessage(err, 'Update check failed'))
		);
	}

	return defineStore(state, { check });
}
