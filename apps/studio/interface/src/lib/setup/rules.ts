// The first-run set-up's plain rules: its constants, the readers of the probes' answers, the
// steps a mode walks through, and the summary rows. The store (stores/setup.svelte.ts) runs
// the probes; these functions only read what came back.

import {
	DEFAULT_ENGINE_URL,
	readFlag,
	readGpuDevice,
	readListOf,
	readModelsAnswer,
	readRecord,
	readText
} from '$lib/api/backendClient';

export const SETUP_STEP_COUNT = 4;
export const LAST_STEP = SETUP_STEP_COUNT - 1;
/** The step that checks this computer; shown only in mode "local". */
export const LOCAL_CHECK_STEP = 2;

/** The local chat model the page recommends. */
export const RECOMMENDED_CHAT_MODEL = 'qwen2.5:3b';
/** Models whose name begins with this are preferred (and badged "Recommended"). */
export const PREFERRED_MODEL_PREFIX = RECOMMENDED_CHAT_MODEL.split(':')[0]!;
export const PULL_COMMAND = `ollama pull ${RECOMMENDED_CHAT_MODEL}`;

/** The probes look at this computer, whatever engine the client is pointed at. */
export const LOCAL_ENGINE_URL = DEFAULT_ENGINE_URL;
/** Ollama's default local address. */
export const LOCAL_CHAT_SERVER_URL = 'http://localhost:11434';

/** The time each probe (and the remote server test) waits before giving up, in ms. */
export const PROBE_TIMEOUT_MS = {
	backendHealth: 5000,
	gpu: 3000,
	chatModels: 3000,
	musicModels: 5000,
	serverTest: 8000
} as const;

export type ConnectionMode = 'local' | 'server' | 'cloud';

export interface DetectedGpu {
	name: string;
	/** Memory in GB, one decimal. */
	vram: number;
}

export const NO_GPU = 'no_gpu';
export const CONNECTION_FAILED = 'Connection failed';
/** The host refuses any other engine URL with this text; the test refuses it the same way. */
export const URL_SCHEME_ERROR = 'URL must start with http:// or https://';

/** The first GPU of the engine's GPU status, or null when it reports none. */
export function gpuFromStatus(status: unknown): DetectedGpu | null {
	// A first entry that is no record still says a GPU is there, of unknown name and memory.
	const gpu = readRecord(status, {
		available: readFlag,
		devices: (list) => readListOf(list, (entry) => readGpuDevice(entry) ?? {})
	});
	const device = gpu?.available === true ? gpu.devices?.[0] : undefined;
	if (device === undefined) return null;
	const name = device.name ? device.name : 'Unknown GPU';
	const megabytes = device.memory_total_mb ?? 0;
	return { name, vram: Math.round((megabytes / 1024) * 10) / 10 };
}

/** The names of the chat models installed, in the answer's order. */
export function chatModelNames(answer: unknown): string[] {
	const models = readRecord(answer, { models: (list) => readListOf(list, (entry) => readRecord(entry, { name: readText })) });
	return (models?.models ?? []).flatMap((entry) => (entry.name === undefined ? [] : [entry.name]));
}

export const isRecommendedModel = (name: string): boolean => name.startsWith(PREFERRED_MODEL_PREFIX);

/** The model to select: the first preferred one, else the first; null when there is none. */
export function pickChatModel(names: readonly string[]): string | null {
	return names.find(isRecommendedModel) ?? names[0] ?? null;
}

/** Whether the engine's model list says the music-generation models are there. */
export function musicModelsReady(answer: unknown): boolean {
	const models = readModelsAnswer(answer);
	if (models === null) return false;
	if (models.ace_step?.available === true) return true;
	return (models.models ?? []).some((m) => m.name !== undefined && m.name.toLowerCase().includes('ace'));
}

/** A server URL as it is used and kept: without surrounding blanks and trailing "/". */
export function normalizeServerUrl(typed: string): string {
	return typed.trim().replace(/\/+$/, '');
}

/** Only absolute web addresses are tested; anything else would be read against the page itself. */
export const isWebUrl = (url: string): boolean => url.startsWith('http://') || url.startsWith('https://');

export const formatGpu = (gpu: DetectedGpu): string => `${gpu.name} (${gpu.vram} GB)`;

/** The steps a mode walks through, in order. */
export function stepsFor(mode: string): number[] {
	return mode === 'local' ? [0, 1, 2, 3] : [0, 1, 3];
}

export interface SetupSummary {
	connectionMode: string;
	serverUrl: string;
	gpu: DetectedGpu | null;
	ollamaAvailable: boolean;
	selectedModel: string | null;
	backendHealthy: boolean;
	aceStepReady: boolean;
}

export interface SummaryRow {
	label: string;
	value: string;
	/** good: green; pending: muted and italic; plain: neither. */
	tone: 'good' | 'pending' | 'plain';
	mono?: boolean;
}

export function modeLabel(mode: string): string {
	if (mode === 'local') return 'Local Studio';
	if (mode === 'server') return 'Remote Server';
	return 'Plovex Cloud';
}

/** The rows of the summary step. */
export function summaryRows(s: SetupSummary): SummaryRow[] {
	const rows: SummaryRow[] = [{ label: 'Connection Mode', value: modeLabel(s.connectionMode), tone: 'plain' }];
	const url = normalizeServerUrl(s.serverUrl);
	if (s.connectionMode === 'server' && url !== '') {
		rows.push({ label: 'Server URL', value: url, tone: 'plain', mono: true });
	}
	if (s.connectionMode !== 'local') return rows;
	const row = (label: string, good: boolean, yes: string, no: string): SummaryRow => ({
		label,
		value: good ? yes : no,
		tone: good ? 'good' : 'pending'
	});
	const model = s.selectedModel ? ` \u2014 ${s.selectedModel}` : '';
	rows.push(
		row('Backend', s.backendHealthy, 'Running', 'Starting...'),
		row('GPU', s.gpu !== null, s.gpu ? formatGpu(s.gpu) : '', 'Not detected (will use CPU)'),
		row('Ollama', s.ollamaAvailable, `Available${model}`, 'Not installed'),
		row('Music Models', s.aceStepReady, 'Ready', 'Will download on first use')
	);
	return rows;
}
