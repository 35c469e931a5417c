// The sharing section: the access mode, the API key and copying the access details.

import { asRecord } from '$lib/api/records';
import { whileBusy } from '$lib/busy';
import type { SettingsContext } from './settingsPage.svelte';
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

export function createSharingSection({ state, engine, say, failure, writeClipboard }: SettingsContext) {
	async function chooseMode(mode: string): Promise<void> {
		const loaded = state.sharing;
		if (loaded === null || mode === loaded.auth_mode) return;
		await whileBusy(
			state,
			'changingMode',
			async () => {
				const answer = await engine.updateServerConfig({ auth_mode: mode });
				// The page's copy may have changed meanwhile (a new key): merge over the current one.
				state.sharing = mergeSharing(state.sharing ?? loaded, answer, mode);
				say(`Backend mode updated to ${state.sharing.auth_mode}`, 'success');
			},
			failure('Failed to update backend mode')
		);
	}

	function toggleReveal(): void {
		state.revealKey = !state.revealKey;
	}

	async function regenerateKey(): Promise<void> {
		if (state.sharing === null) return;
		await whileBusy(
			state,
			'regenerating',
			async () => {
				const answer = asRecord<{ api_key?: unknown }>(await engine.generateServerApiKey());
				const key = typeof answer?.api_key === 'string' ? answer.api_key : '';
				if (state.sharing !== null) state.sharing = { ...state.sharing, api_key: key, api_key_set: key !== '' };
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

	return { chooseMode, toggleReveal, regenerateKey, copyText };
}
