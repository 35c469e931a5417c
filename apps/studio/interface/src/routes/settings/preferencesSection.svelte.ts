// The Preferences and generation backend sections: the page's copy of the settings, its edits,
// and Save.

import { echoed, readSettings, type EngineSettings } from '$lib/api/backendClient';
import { whileBusy } from '$lib/busy';
import { defineStore } from '$lib/stores/store';
import type { SectionHelpers } from './settingsPage.svelte';

export function createPreferencesSection({ engine, say, failure }: SectionHelpers) {
	const state = $state({
		/** The settings copy: the record as loaded, with the user's unsaved edits; none while loading or when its load failed. */
		settings: null as EngineSettings | null,
		saving: false
	});

	/** The page load's answer (null when it failed) becomes the copy. */
	function adopt(answer: unknown): void {
		state.settings = readSettings(answer);
	}

	// The preferences edited while a save runs: the save's answer does not replace them.
	const editedDuringSave = new Set<keyof EngineSettings>();

	/** One preference edited on the copy; without a copy nothing happens. */
	function setField<K extends keyof EngineSettings>(key: K, value: EngineSettings[K]): void {
		if (state.settings === null) return;
		state.settings = { ...state.settings, [key]: value };
		if (state.saving) editedDuringSave.add(key);
	}

	/** A generation backend chosen: an edit of the copy like any other preference. */
	function chooseBackend(value: string): void {
		setField('generation_backend', value);
	}

	async function save(): Promise<void> {
		if (state.settings === null || state.saving) return;
		const sent = $state.snapshot(state.settings) as EngineSettings;
		editedDuringSave.clear();
		await whileBusy(
			state,
			'saving',
			async () => {
				const answer = await engine.updateSettings(sent);
				// The answer is the new copy, but for the edits made while it was on its way: they
				// keep the user's values and wait for the next save.
				const current = state.settings ?? {};
				const kept = Object.fromEntries([...editedDuringSave].map((key) => [key, current[key]]));
				state.settings = { ...echoed(answer, sent, readSettings), ...kept };
				say('Settings saved', 'success');
			},
			failure('Failed to save settings')
		);
	}

	return defineStore(state, { adopt, setField, chooseBackend, save });
}
