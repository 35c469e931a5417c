// The connection and updates sections: Reconnect and the update check.

import type { UpdateInfo } from '$lib/api/backendClient';
import { asRecord } from '$lib/api/records';
import { errorMessage } from '$lib/errors';
import type { SettingsContext } from './settingsPage.svelte';

export function createUpdatesSection({ state, engine, say, settle, refreshGpu }: SettingsContext) {
	async function reconnect(): Promise<void> {
		if (state.reconnecting) return;
		state.reconnecting = true;
		try {
			await settle(engine.checkConnection);
			await refreshGpu();
			say(
				engine.getConnectionStatus() === 'connected' ? 'Reconnected to backend' : 'Reconnect attempted',
				engine.getConnectionStatus() === 'connected' ? 'success' : 'info'
			);
		} finally {
			state.reconnecting = false;
		}
	}

	async function checkForUpdates(): Promise<void> {
		if (state.checkingUpdates) return;
		state.updateError = null;
		state.checkingUpdates = true;
		try {
			const answer = asRecord<UpdateInfo>(await engine.checkUpdates()) ?? {};
			state.updateInfo = answer;
			say(
				answer.update_available ? `Update available: v${answer.latest_version ?? ''}` : 'You are running the latest version',
				'success'
			);
		} catch (err) {
			state.updateError = errorMessage(err, 'Update check failed');
		} finally {
			state.checkingUpdates = false;
		}
	}

	return { reconnect, checkForUpdates };
}
