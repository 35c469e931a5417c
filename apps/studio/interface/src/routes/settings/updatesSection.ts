// The connection and updates sections: Reconnect and the update check.

import type { UpdateInfo } from '$lib/api/backendClient';
import { asRecord } from '$lib/api/records';
import { whileBusy } from '$lib/busy';
import { errorMessage } from '$lib/errors';
import type { SettingsContext } from './settingsPage.svelte';

export function createUpdatesSection({ state, engine, say, settle, refreshGpu }: SettingsContext) {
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

	async function checkForUpdates(): Promise<void> {
		if (state.checkingUpdates) return;
		state.updateError = null;
		await whileBusy(
			state,
			'checkingUpdates',
			async () => {
				const answer = asRecord<UpdateInfo>(await engine.checkUpdates()) ?? {};
				state.updateInfo = answer;
				say(
					answer.update_available ? `Update available: v${answer.latest_version ?? ''}` : 'You are running the latest version',
					'success'
				);
			},
			(err) => (state.updateError = errorMessage(err, 'Update check failed'))
		);
	}

	return { reconnect, checkForUpdates };
}
