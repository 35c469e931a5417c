// The sharing section: the access mode, the API key and copying the access details.

import type { SharingConfig } from '$lib/api/backendClient';
import { readNewApiKey, readSharingConfig, required } from '$lib/api/backendClient';
import { whileBusy } from '$lib/busy';
import { defineStore } from '$lib/stores/store';
import type { SectionHelpers, SettingsDeps } from './settingsPage.svelte';
import { mergeSharing } from './settingsView';

/** Copies a text with the document's copy command, for when the clipboard refuses. */
export function copyWithSelection(text: string): void {
	const field = document.createElement('textarea');
	field.value = text;
	field.setAttribute('readonly', '');
	field.style.position = 'fixed';
	field.style.opacity = '0';
	field.style.pointerEvents = 'none';
	document.body.appendChild(field);
	field.select();
	try {
		document.execCommand('copy');
	} finally {
		field.remove();
	}
}

export function createSharingSection({
	engine,
	say,
	failure,
	writeClipboard
}: SectionHelpers & Pick<SettingsDeps, 'writeClipboard'>) {
	const state = $state({
		/** The engine's sharing configuration; none while loading or when its load failed. */
		config: null as SharingConfig | null,
		/** The API key is shown in full. */
		revealKey: false,
		changingMode: false,
		regenerating: false
	});

	/** The page load's answer (null when it failed) becomes the configuration. */
	function adopt(answer: unknown): void {
		state.config = readSharingConfig(answer);
	}

	async function chooseMode(mode: string): Promise<void> {
		const loaded = state.config;
		if (loaded === null || mode === loaded.auth_mode) return;
		await whileBusy(
			state,
			'changingMode',
			async () => {
				const answer = await engine.updateServerConfig({ auth_mode: mode });
				// The page's copy may have changed meanwhile (a new key): merge over the current one.
				state.config = mergeSharing(state.config ?? loaded, answer, mode);
				say(`Backend mode updated to ${state.config.auth_mode}`, 'success');
			},
			failure('Failed to update backend mode')
		);
	}

	function toggleReveal(): void {
		state.revealKey = !state.revealKey;
	}

	async function regenerateKey(): Promise<void> {
		if (state.config === null) return;
		await whileBusy(
			state,
			'regenerating',
			async () => {
				// An answer without the new key leaves the page nothing to show: the call failed. An
				// empty key is a key: the engine has none set now.
				const key = required(readNewApiKey(await engine.generateServerApiKey()));
				if (state.config !== null) state.config = { ...state.config, api_key: key, api_key_set: key !== '' };
				state.revealKey = true;
				say('API key regenerated', 'success');
			},
			failure('Failed to regenerate API key')
		);
	}

	/** Copies a text; the label names it in the message ("Access URL", "API key"). */
	async function copyText(text: string | undefined, label: string): Promise<void> {
		if (!text) return;
		try {
			await writeClipboard(text);
		} catch {
			copyWithSelection(text);
		}
		say(`${label} copied`, 'success');
	}

	return defineStore(state, { adopt, chooseMode, toggleReveal, regenerateKey, copyText });
}
