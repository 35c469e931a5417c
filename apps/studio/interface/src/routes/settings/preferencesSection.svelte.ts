// The Preferences and generation backend sections: edits of the page's copy of the settings,
// and Save.

import type { EngineSettings } from '$lib/api/backendClient';
import { asRecord } from '$lib/api/records';
import { errorMessage } from '$lib/errors';
import type { SettingsContext } from './settingsPage.svelte';

export function createPreferencesSection({ state, engine, say }: SettingsContext) {
	/** One preference edited on the copy; without a copy nothing happens. */
	function setField<K extends keyof EngineSettings>(key: K, value: EngineSettings[K]): void {
		if (state.settings === null) return;
		state.settings = { ...state.settings, [key]: value };
	}

	/** A generation backend chosen: an edit of the copy like any other preference. */
	function chooseBackend(value: string): void {
		setField('generation_backend', value);
	}

	async function save(): Promise<void> {
		if (state.settings === null || state.saving) return;
		state.saving = true;
		const sent = $state.snapshot(state.settings) as EngineSettings;
		try {
			const answer = await engine.updateSettings(sent);
			state.settings = asRecord<EngineSettings>(answer) ?? sent;
			say('Settings saved', 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to save settings'), 'error');
		} finally {
			state.saving = false;
		}
	}

	return { setField, chooseBackend, save };
}
