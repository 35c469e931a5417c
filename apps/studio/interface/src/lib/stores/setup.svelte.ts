// The first-run set-up wizard: its state, the checks of this computer and of a remote engine,
// and the choices it keeps in browser storage when the user finishes.
//
// The checks do not go through the engine client: they ask fixed addresses on this computer,
// each with its own time limit, and report only through the state (they never fail).

import { errorMessage } from '$lib/errors';
import {
	CONNECTION_FAILED,
	LAST_STEP,
	LOCAL_CHAT_SERVER_URL,
	LOCAL_ENGINE_URL,
	NO_GPU,
	PROBE_TIMEOUT_MS,
	URL_SCHEME_ERROR,
	chatModelNames,
	gpuFromStatus,
	isWebUrl,
	musicModelsReady,
	normalizeServerUrl,
	pickChatModel,
	type ConnectionMode,
	type DetectedGpu,
	type SetupSummary
} from '$lib/setup/rules';
import { isSetupComplete, STORAGE_KEYS } from '$lib/storage';
import { defineStore } from './store';

export { isSetupComplete, STORAGE_KEYS };
export { SETUP_STEP_COUNT, RECOMMENDED_CHAT_MODEL } from '$lib/setup/rules';

export type ServerTestResult = 'idle' | 'testing' | 'ok' | 'error';

export interface SetupDeps {
	fetch: typeof fetch;
	/** The browser's local storage, or null when the page has none. */
	storage: () => Storage | null;
}

function browserStorage(): Storage | null {
	try {
		return globalThis.localStorage ?? null;
	} catch {
		return null;
	}
}

export function createSetupStore(deps: SetupDeps) {
	const state = $state({
		setupComplete: false,
		setupStep: 0,
		connectionMode: 'local' as ConnectionMode,
		serverUrl: '',
		detectedGpu: null as DetectedGpu | null,
		gpuDetecting: false,
		gpuError: null as string | null,
		ollamaAvailable: false,
		ollamaChecking: false,
		ollamaModels: [] as string[],
		selectedModel: null as string | null,
		backendHealthy: false,
		backendChecking: false,
		aceStepReady: false,
		aceStepChecking: false,
		serverTestResult: 'idle' as ServerTestResult,
		serverTestError: null as string | null
	});

	/**
	 * A plain GET of `url`, read by `read`, both within `timeoutMs`; the time-out aborts the
	 * request with a "signal timed out" error.
	 */
	async function getWithin<T>(url: string, timeoutMs: number, read: (res: Response) => Promise<T>): Promise<T> {
		const controller = new AbortController();
		const timer = setTimeout(
			() => controller.abort(new DOMException('signal timed out', 'TimeoutError')),
			timeoutMs
		);
		try {
			return await read(await deps.fetch(url, { signal: controller.signal }));
		} finally {
			clearTimeout(timer);
		}
	}

	/** The JSON of a 2xx answer; anything else fails. */
	async function okJson(res: Response): Promise<unknown> {
		if (!res.ok) throw new Error(`status ${res.status}`);
		return res.json();
	}

	/** True exactly when there is local storage and its set-up key holds "true". */
	function setupFinished(): boolean {
		try {
			return deps.storage()?.getItem(STORAGE_KEYS.setupComplete) === 'true';
		} catch {
			return false;
		}
	}

	function goToStep(step: number) {
		state.setupStep = Math.min(LAST_STEP, Math.max(0, Math.trunc(step) || 0));
	}

	/** Refuses a server URL the host would refuse: the Test's status line says why. */
	function refuseServerUrl(url: string): boolean {
		if (url === '' || isWebUrl(url)) return false;
		state.serverTestResult = 'error';
		state.serverTestError = URL_SCHEME_ERROR;
		return true;
	}

	function nextStep() {
		if (state.setupStep === 1 && state.connectionMode === 'server' && refuseServerUrl(normalizeServerUrl(state.serverUrl))) return;
		if (state.setupStep === 1 && state.connectionMode !== 'local') goToStep(LAST_STEP);
		else goToStep(state.setupStep + 1);
	}

	function prevStep() {
		if (state.setupStep === LAST_STEP && state.connectionMode !== 'local') goToStep(1);
		else goToStep(state.setupStep - 1);
	}

	function setConnectionMode(mode: ConnectionMode) {
		state.connectionMode = mode;
	}

	function setServerUrl(text: string) {
		state.serverUrl = text;
	}

	function setSelectedModel(name: string) {
		state.selectedModel = name;
	}

	function chooseServerMode() {
		state.connectionMode = 'server';
		state.setupStep = 1;
	}

	function setupSummary(): SetupSummary {
		return {
			connectionMode: state.connectionMode,
			serverUrl: state.serverUrl,
			gpu: state.detectedGpu ? { ...state.detectedGpu } : null,
			ollamaAvailable: state.ollamaAvailable,
			selectedModel: state.selectedModel,
			backendHealthy: state.backendHealthy,
			aceStepReady: state.aceStepReady
		};
	}

	async function checkBackendHealth(): Promise<void> {
		state.backendChecking = true;
		state.backendHealthy = false;
		try {
			state.backendHealthy = await getWithin(`${LOCAL_ENGINE_URL}/health`, PROBE_TIMEOUT_MS.backendHealth, async (res) => res.ok);
		} catch {
			state.backendHealthy = false;
		} finally {
			state.backendChecking = false;
		}
	}

	async function detectGpu(): Promise<void> {
		state.gpuDetecting = true;
		state.gpuError = null;
		state.detectedGpu = null;
		let gpu: DetectedGpu | null = null;
		try {
			gpu = gpuFromStatus(await getWithin(`${LOCAL_ENGINE_URL}/api/v1/studio/gpu-status`, PROBE_TIMEOUT_MS.gpu, okJson));
		} catch {
			gpu = null;
		}
		if (gpu) state.detectedGpu = gpu;
		else state.gpuError = NO_GPU;
		state.gpuDetecting = false;
	}

	async function checkOllama(): Promise<void> {
		state.ollamaChecking = true;
		state.ollamaAvailable = false;
		state.ollamaModels = [];
		try {
			// Any answer that is JSON means the server is there, whatever its status.
			const answer = await getWithin(`${LOCAL_CHAT_SERVER_URL}/api/tags`, PROBE_TIMEOUT_MS.chatModels, (res) => res.json());
			const names = chatModelNames(answer);
			state.ollamaModels = names;
			state.ollamaAvailable = true;
			const pick = pickChatModel(names);
			if (pick !== null) state.selectedModel = pick;
		} catch {
			state.ollamaAvailable = false;
		} finally {
			state.ollamaChecking = false;
		}
	}

	async function checkMusicModels(): Promise<void> {
		state.aceStepChecking = true;
		state.aceStepReady = false;
		try {
			state.aceStepReady = musicModelsReady(
				await getWithin(`${LOCAL_ENGINE_URL}/api/v1/studio/models`, PROBE_TIMEOUT_MS.musicModels, okJson)
			);
		} catch {
			state.aceStepReady = false;
		} finally {
			state.aceStepChecking = false;
		}
	}

	/** The four checks of this computer, started together; nothing waits for them. */
	function runLocalChecks(): Promise<void[]> {
		return Promise.all([checkBackendHealth(), detectGpu(), checkOllama(), checkMusicModels()]);
	}

	async function testServerConnection(): Promise<void> {
		const url = normalizeServerUrl(state.serverUrl);
		if (url === '') return;
		// A URL without its scheme would be fetched from the page's own origin and could
		// "succeed" against the interface itself.
		if (refuseServerUrl(url)) return;
		state.serverTestResult = 'testing';
		state.serverTestError = null;
		try {
			const status = await getWithin(`${url}/health`, PROBE_TIMEOUT_MS.serverTest, async (res) => res.status);
			if (status >= 200 && status < 300) {
				state.serverTestResult = 'ok';
			} else {
				state.serverTestResult = 'error';
				state.serverTestError = `Server returned status ${status}`;
			}
		} catch (err) {
			state.serverTestResult = 'error';
			state.serverTestError = errorMessage(err, CONNECTION_FAILED);
		}
	}

	/**
	 * Keeps the user's choices. Only the keys that have a value are written: a key this run
	 * does not write keeps what an earlier run left in it.
	 */
	function completeSetup(): void {
		state.setupComplete = true;
		const storage = deps.storage();
		if (!storage) return;
		const entries: [string, string][] = [
			[STORAGE_KEYS.setupComplete, 'true'],
			[STORAGE_KEYS.connectionMode, state.connectionMode]
		];
		const url = normalizeServerUrl(state.serverUrl);
		if (url !== '') entries.push([STORAGE_KEYS.serverUrl, url]);
		if (state.selectedModel) entries.push([STORAGE_KEYS.selectedModel, state.selectedModel]);
		try {
			for (const [key, value] of entries) storage.setItem(key, value);
		} catch (err) {
			console.error('[Setup] Could not save the set-up choices:', err);
		}
	}

	return defineStore(state, {
		isSetupComplete: setupFinished,
		goToStep,
		nextStep,
		prevStep,
		setConnectionMode,
		setServerUrl,
		setSelectedModel,
		chooseServerMode,
		setupSummary,
		checkBackendHealth,
		detectGpu,
		checkOllama,
		checkMusicModels,
		runLocalChecks,
		testServerConnection,
		completeSetup
	});
}

export type SetupStore = ReturnType<typeof createSetupStore>;

export const setupStore: SetupStore = createSetupStore({
	fetch: (input, init) => fetch(input, init),
	storage: browserStorage
});
