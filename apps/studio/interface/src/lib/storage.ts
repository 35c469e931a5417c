// Browser local storage, read safely: a page without storage (or one that refuses access)
// reads every key as absent.

export const STORAGE_KEYS = {
	setupComplete: 'plovex_setup_complete',
	connectionMode: 'plovex_connection_mode',
	serverUrl: 'plovex_server_url',
	selectedModel: 'plovex_selected_model',
	autoGenerate: 'plovex_auto_generate'
} as const;

export function readStorage(key: string): string | null {
	try {
		return globalThis.localStorage?.getItem(key) ?? null;
	} catch {
		return null;
	}
}

/** Set-up counts as complete exactly when its key holds the text "true". */
export function isSetupComplete(): boolean {
	return readStorage(STORAGE_KEYS.setupComplete) === 'true';
}
