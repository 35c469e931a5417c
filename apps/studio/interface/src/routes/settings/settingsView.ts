// The settings page's rules that need no DOM: how servers, models, keys, GPU figures and
// times are shown, and the bodies the page sends.

import { echoed, readSharingConfig } from '$lib/api/backendClient';
import { errorMessage } from '$lib/errors';
import type {
	EngineSettings,
	GenerationServer,
	GpuDevice,
	ModelInfo,
	ModelsAnswer,
	SharingConfig
} from '$lib/api/backendClient';
import type { DeepReadonly } from '$lib/stores/store';

type Server = DeepReadonly<GenerationServer>;

export const DASH = '—';

// ---------------------------------------------------------------------------------------------
// Generation servers

export type DotColour = 'green' | 'red' | 'amber' | 'grey';

/** A server's health as its dot and text show it. */
export function healthOf(server: { health_status?: string; last_error?: string }): { dot: DotColour; text: string } {
	switch (server.health_status) {
		case 'healthy':
			return { dot: 'green', text: 'Online' };
		case 'unhealthy':
			return { dot: 'red', text: server.last_error ? server.last_error : 'Offline' };
		case 'checking':
			return { dot: 'amber', text: 'Checking...' };
		default:
			return { dot: 'grey', text: 'Unknown' };
	}
}

/** "{n} server(s) | {k} enabled | {h} healthy". */
export function serverSummary(servers: readonly Server[]): string {
	const n = servers.length;
	const enabled = servers.filter((s) => s.enabled).length;
	const healthy = servers.filter((s) => s.health_status === 'healthy').length;
	return `${n} ${n === 1 ? 'server' : 'servers'} | ${enabled} enabled | ${healthy} healthy`;
}

/** The add/edit form as the user typed it; the numbers are the fields' texts. */
export interface ServerForm {
	name: string;
	url: string;
	api_key: string;
	max_concurrent: string;
	priority: string;
}

export const EMPTY_SERVER_FORM: Readonly<ServerForm> = Object.freeze({
	name: '',
	url: '',
	api_key: '',
	max_concurrent: '2',
	priority: '1'
});

/** A number field's value: an emptied field gives 0; no range is checked. */
export function numberFromField(text: string): number {
	const value = Number(text.trim());
	return text.trim() === '' || Number.isNaN(value) ? 0 : value;
}

/** The form may be sent only with a URL that is not blank. */
export const canSubmitServer = (form: ServerForm): boolean => form.url.trim() !== '';

/** The body of an add or edit: the name defaults to "Server", the URL goes as typed. */
export function serverFormBody(form: ServerForm) {
	return {
		name: form.name === '' ? 'Server' : form.name,
		url: form.url,
		api_key: form.api_key,
		max_concurrent: numberFromField(form.max_concurrent),
		priority: numberFromField(form.priority)
	};
}

/** The form filled with a server, for editing it. */
export function formOfServer(server: Server): ServerForm {
	return {
		name: server.name ?? '',
		url: server.url ?? '',
		api_key: server.api_key ?? '',
		max_concurrent: server.max_concurrent === undefined || server.max_concurrent === null ? '' : String(server.max_concurrent),
		priority: server.priority === undefined || server.priority === null ? '' : String(server.priority)
	};
}

/** The question asked before a server is removed. */
export const removeQuestion = (server: Server): string => `Remove server "${server.name ? server.name : 'this server'}"?`;

/** The message after a test answered. */
export function testResultText(result: { health_status?: string; last_error?: string }): string {
	if (result.health_status === 'healthy') return 'Server is online';
	return `Server check failed: ${result.last_error ? result.last_error : 'unhealthy'}`;
}

/** The message when adding the cloud preset failed. */
export function presetFailureText(err: unknown): string {
	const text = errorMessage(err, '');
	if (text.includes('409') || text.includes('already')) return 'ACE Music Cloud is already registered';
	return text === '' ? 'Failed to add preset' : text;
}

/** The message when an action succeeded but the list could not be read again afterwards. */
export const reloadFailedText = (done: string, err: unknown): string =>
	`${done}, but the server list could not be reloaded: ${errorMessage(err, 'no answer from the engine')}`;

type HealthFields = { health_status?: string; last_error?: string; last_health_check?: string };

/** The list with one server's health replaced by a test's answer. */
export function withTestResult(servers: readonly GenerationServer[], id: string, result: HealthFields) {
	return servers.map((s) =>
		s.id === id
			? { ...s, health_status: result.health_status, last_error: result.last_error, last_health_check: result.last_health_check }
			: s
	);
}

/** The list with each checked server's health and error; unmatched results change nothing. */
export function withCheckResults(
	servers: readonly GenerationServer[],
	results: readonly { server_id?: string; health_status?: string; last_error?: string }[]
) {
	return servers.map((s) => {
		const result = results.find((r) => r.server_id !== undefined && r.server_id === s.id);
		return result ? { ...s, health_status: result.health_status, last_error: result.last_error } : s;
	});
}

/** The colour picker's value: the stored colour when it is "#rrggbb", else black. */
export const pickerColour = (value: string | undefined): string =>
	typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value) ? value : '#000000';

// ---------------------------------------------------------------------------------------------
// Generation backend

/** The backend the page shows: a missing or empty value counts as "local". */
export const backendOf = (settings: DeepReadonly<EngineSettings>): string =>
	settings.generation_backend ? settings.generation_backend : 'local';

/** The option value of a server. */
export const serverBackend = (id: string | undefined): string => `server:${id ?? ''}`;

/** Whether the API key field shows: for "cloud" and "auto". */
export const needsCloudKey = (backend: string): boolean => backend === 'cloud' || backend === 'auto';

// ---------------------------------------------------------------------------------------------
// Models

export type PillColour = 'green' | 'amber' | 'blue' | 'red';

export function modelStatusColour(status: string): PillColour {
	if (status === 'loaded') return 'green';
	if (status === 'loading') return 'amber';
	if (status === 'available') return 'blue';
	return 'red';
}

export function connectionStatusColour(status: string): PillColour {
	if (status === 'connected') return 'green';
	if (status === 'connecting') return 'amber';
	return 'red';
}

/** A built-in DiT model beside the engine's report of it. */
export function ditModelState(
	id: string,
	answer: DeepReadonly<ModelsAnswer> | null
): { entry: DeepReadonly<ModelInfo> | null; isDefault: boolean; status: string } {
	const entry = answer?.models?.find((m) => m.id === id) ?? null;
	return {
		entry,
		isDefault: answer !== null && answer.default_model === id,
		status: entry?.status ? entry.status : 'available'
	};
}

export const DEFAULT_LM_MODEL = 'acestep-5Hz-lm-1.7B';

/** The active lyrics model: the settings' `default_model_id`, else the default one. */
export const activeLmModel = (settings: DeepReadonly<EngineSettings> | null): string =>
	settings?.default_model_id ? settings.default_model_id : DEFAULT_LM_MODEL;

/** "Max 240s"; nothing when the engine gave no maximum. */
export const maxDurationText = (seconds: number | undefined | null): string | null =>
	typeof seconds === 'number' ? `Max ${seconds}s` : null;

/** A model's capabilities as one line. */
export function capabilitiesText(capabilities: DeepReadonly<string[]> | undefined): string {
	return capabilities && capabilities.length > 0 ? capabilities.join(', ') : 'No capabilities listed';
}

// ---------------------------------------------------------------------------------------------
// Connection & Sharing

export const KEY_BULLETS = '••••••••••••';

/** Keys of at least this length show their first six and last four characters when masked. */
export const FULL_MASK_LENGTH = 20;

/**
 * The access key as the page shows it. Masked, a long key shows its first six and last four
 * characters around twelve bullets; a shorter key shows the bullets and at most a quarter of
 * its characters (its last ones), so that a short key is never shown whole or nearly whole.
 */
export function maskApiKey(key: string | undefined, revealed: boolean): string {
	if (!key) return 'Not set';
	if (revealed) return key;
	if (key.length >= FULL_MASK_LENGTH) return key.slice(0, 6) + KEY_BULLETS + key.slice(-4);
	const shown = Math.floor(key.length / 4);
	return KEY_BULLETS + (shown > 0 ? key.slice(-shown) : '');
}

/** The address other machines use: `access_url`, else one made of the IP (or host) and port. */
export function accessUrlOf(config: DeepReadonly<SharingConfig>): string {
	if (config.access_url) return config.access_url;
	return `http://${config.local_ip ? config.local_ip : (config.host ?? '')}:${config.port ?? ''}`;
}

/**
 * The sharing configuration after a mode change: only the mode is taken from the engine's
 * answer (the chosen one when it names none); every other field keeps the page's value, so an
 * answer with an empty key or address blanks nothing.
 */
export function mergeSharing(loaded: DeepReadonly<SharingConfig>, answer: unknown, chosen: string): SharingConfig {
	const mode = echoed(answer, { auth_mode: chosen }, readSharingConfig).auth_mode;
	return { ...(loaded as SharingConfig), auth_mode: mode ? mode : chosen };
}

// ---------------------------------------------------------------------------------------------
// GPU, times and updates

/** The memory bar's fill in percent, held between 0 and 100; 0 without a total. */
export function memoryPercent(device: DeepReadonly<GpuDevice>): number {
	const total = device.memory_total_mb;
	if (!total) return 0;
	const percent = ((device.memory_used_mb ?? 0) / total) * 100;
	if (!Number.isFinite(percent)) return 0;
	return Math.min(100, Math.max(0, percent));
}

/** A date-time as the local time of day, or a dash when there is none or it is not a date. */
export function timeOfDay(value: string | null | undefined): string {
	if (!value) return DASH;
	const date = new Date(value);
	return Number.isNaN(date.getTime()) ? DASH : date.toLocaleTimeString();
}

/** A release address the page may link to: http and https only. */
export function releaseLink(url: string | undefined): string | null {
	if (!url) return null;
	try {
		const parsed = new URL(url);
		return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null;
	} catch {
		return null;
	}
}
