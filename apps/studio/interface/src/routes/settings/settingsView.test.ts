import { describe, expect, it } from 'vitest';
import { ApiError, readModelsAnswer } from '$lib/api/backendClient';
import {
	DASH,
	KEY_BULLETS,
	accessUrlOf,
	activeLmModel,
	canSubmitServer,
	capabilitiesText,
	ditModelState,
	healthOf,
	maskApiKey,
	memoryPercent,
	mergeSharing,
	pickerColour,
	presetFailureText,
	releaseLink,
	removeQuestion,
	serverFormBody,
	serverSummary,
	testResultText,
	timeOfDay,
	withCheckResults,
	withTestResult
} from './settingsView';

describe('server health', () => {
	it.each([
		{ server: { health_status: 'healthy', last_error: 'old' }, want: { dot: 'green', text: 'Online' } },
		{ server: { health_status: 'unhealthy', last_error: 'refused' }, want: { dot: 'red', text: 'refused' } },
		{ server: { health_status: 'unhealthy', last_error: '' }, want: { dot: 'red', text: 'Offline' } },
		{ server: { health_status: 'checking' }, want: { dot: 'amber', text: 'Checking...' } },
		{ server: { health_status: 'degraded' }, want: { dot: 'grey', text: 'Unknown' } },
		{ server: {}, want: { dot: 'grey', text: 'Unknown' } }
	])('$server.health_status shows $want.text', ({ server, want }) => {
		expect(healthOf(server)).toEqual(want);
	});

	it.each([
		{ servers: [], want: '0 servers | 0 enabled | 0 healthy' },
		{ servers: [{ enabled: true, health_status: 'healthy' }], want: '1 server | 1 enabled | 1 healthy' },
		{
			servers: [{ enabled: true, health_status: 'unhealthy' }, { enabled: false, health_status: 'healthy' }, {}],
			want: '3 servers | 1 enabled | 1 healthy'
		}
	])('summary of $servers.length', ({ servers, want }) => {
		expect(serverSummary(servers)).toBe(want);
	});

	it('a test answer replaces one server health; a check-all touches only matched servers', () => {
		const servers = [
			{ id: 'a', health_status: 'checking', last_error: '', last_health_check: 'then' },
			{ id: 'b', health_status: 'healthy', last_error: '', last_health_check: 'then' }
		];
		expect(withTestResult(servers, 'a', { health_status: 'unhealthy', last_error: 'down', last_health_check: 'now' })).toEqual([
			{ id: 'a', health_status: 'unhealthy', last_error: 'down', last_health_check: 'now' },
			servers[1]
		]);
		const checked = withCheckResults(servers, [
			{ server_id: 'b', health_status: 'unhealthy', last_error: 'gone' },
			{ server_id: 'zzz', health_status: 'healthy' }
		]);
		expect(checked).toEqual([servers[0], { id: 'b', health_status: 'unhealthy', last_error: 'gone', last_health_check: 'then' }]);
	});

	it.each([
		{ result: { health_status: 'healthy' }, want: 'Server is online' },
		{ result: { health_status: 'unhealthy', last_error: 'timed out' }, want: 'Server check failed: timed out' },
		{ result: { health_status: 'unhealthy' }, want: 'Server check failed: unhealthy' },
		{ result: {}, want: 'Server check failed: unhealthy' }
	])('test message $want', ({ result, want }) => {
		expect(testResultText(result)).toBe(want);
	});

	it.each([
		{ name: 'Studio', want: 'Remove server "Studio"?' },
		{ name: '', want: 'Remove server "this server"?' },
		{ name: undefined, want: 'Remove server "this server"?' }
	])('removal question for $name', ({ name, want }) => {
		expect(removeQuestion({ name })).toBe(want);
	});
});

describe('the server form', () => {
	const form = { name: 'GPU box', url: ' http://10.0.0.2:8000 ', api_key: '', max_concurrent: '2', priority: '1' };

	it.each([
		{ change: {}, want: { name: 'GPU box', url: ' http://10.0.0.2:8000 ', api_key: '', max_concurrent: 2, priority: 1 } },
		{ change: { name: '' }, want: { name: 'Server' } },
		{ change: { max_concurrent: '', priority: '' }, want: { max_concurrent: 0, priority: 0 } },
		{ change: { max_concurrent: '40', priority: '-3' }, want: { max_concurrent: 40, priority: -3 } },
		{ change: { api_key: 'tok' }, want: { api_key: 'tok' } }
	])('body with $change', ({ change, want }) => {
		expect(serverFormBody({ ...form, ...change })).toMatchObject(want);
	});

	it.each([
		{ url: '', ok: false },
		{ url: '   ', ok: false },
		{ url: 'x', ok: true }
	])('URL "$url" may be sent: $ok', ({ url, ok }) => {
		expect(canSubmitServer({ ...form, url })).toBe(ok);
	});

	it.each([
		{ err: new ApiError(409, '{"detail":"409: preset already registered"}', 'u'), want: 'ACE Music Cloud is already registered' },
		{ err: new Error('Server already exists'), want: 'ACE Music Cloud is already registered' },
		{ err: new ApiError(500, '', 'http://e/api'), want: 'API 500 from http://e/api' },
		{ err: new Error('boom'), want: 'boom' },
		{ err: {}, want: 'Failed to add preset' }
	])('preset failure $want', ({ err, want }) => {
		expect(presetFailureText(err)).toBe(want);
	});
});

describe('the access key and sharing', () => {
	it.each([
		{ key: undefined, want: 'Not set' },
		{ key: '', want: 'Not set' },
		{ key: 'a', want: KEY_BULLETS },
		{ key: 'ab', want: KEY_BULLETS },
		{ key: 'abcdefghij', want: KEY_BULLETS + 'ij' },
		{ key: 'abcdefghijklmnopqrs', want: KEY_BULLETS + 'pqrs' },
		{ key: 'abcdefghijklmnopqrst', want: 'abcdef' + KEY_BULLETS + 'qrst' },
		{ key: 'pk_0123456789abcdef0123456789abcdef', want: 'pk_012' + KEY_BULLETS + 'cdef' }
	])('masked "$key"', ({ key, want }) => {
		expect(maskApiKey(key, false)).toBe(want);
		// A short masked key never shows more than a quarter of itself.
		if (key && key.length < 20) expect(want.replace(KEY_BULLETS, '').length).toBeLessThanOrEqual(key.length / 4);
	});

	it('revealed, the key shows whole; a missing key still reads "Not set"', () => {
		expect(maskApiKey('short', true)).toBe('short');
		expect(maskApiKey('', true)).toBe('Not set');
	});

	it.each([
		{ config: { access_url: 'http://host:9000' }, want: 'http://host:9000' },
		{ config: { access_url: '', local_ip: '192.168.1.5', host: '0.0.0.0', port: 8000 }, want: 'http://192.168.1.5:8000' },
		{ config: { local_ip: '', host: '0.0.0.0', port: 8000 }, want: 'http://0.0.0.0:8000' }
	])('access URL $want', ({ config, want }) => {
		expect(accessUrlOf(config)).toBe(want);
	});

	const loaded = { auth_mode: 'local', access_url: 'http://a:1', api_key: 'k'.repeat(24), api_key_set: true };

	it.each([
		{ name: 'an answer with only the mode keeps the rest', answer: { auth_mode: 'open' }, want: { ...loaded, auth_mode: 'open' } },
		{
			name: 'an empty key and address in the answer blank nothing',
			answer: { auth_mode: 'open', access_url: '', api_key: '', api_key_set: false, host: '0.0.0.0', port: 8000 },
			want: { ...loaded, auth_mode: 'open' }
		},
		{
			name: 'other answered keys are not taken either',
			answer: { auth_mode: 'open', access_url: 'http://b:2', api_key: 'new' },
			want: { ...loaded, auth_mode: 'open' }
		},
		{ name: 'no mode in the answer: the chosen one', answer: { access_url: 'http://c:3' }, want: { ...loaded, auth_mode: 'production' } },
		{ name: 'no body', answer: undefined, want: { ...loaded, auth_mode: 'production' } }
	])('mode change: $name', ({ answer, want }) => {
		expect(mergeSharing(loaded, answer, want.auth_mode === 'open' ? 'open' : 'production')).toEqual(want);
	});
});

describe('models', () => {
	const answer = {
		models: [
			{ id: 'acestep-v15-turbo', status: 'loaded' },
			{ id: 'acestep-v15-sft', status: '' }
		],
		default_model: 'acestep-v15-turbo'
	};

	it.each([
		{ id: 'acestep-v15-turbo', models: answer, want: { isDefault: true, status: 'loaded', entry: true } },
		{ id: 'acestep-v15-sft', models: answer, want: { isDefault: false, status: 'available', entry: true } },
		{ id: 'acestep-v15-xl', models: answer, want: { isDefault: false, status: 'available', entry: false } },
		{ id: 'acestep-v15-turbo', models: null, want: { isDefault: false, status: 'available', entry: false } },
		// Entries that are not records are skipped; a list that is not one lists nothing.
		{ id: 'acestep-v15-sft', models: { models: [null, 'x', { id: 'acestep-v15-sft' }] }, want: { isDefault: false, status: 'available', entry: true } },
		{ id: 'acestep-v15-sft', models: { models: 'acestep-v15-sft' }, want: { isDefault: false, status: 'available', entry: false } }
	])('DiT $id with $models', ({ id, models, want }) => {
		const state = ditModelState(id, readModelsAnswer(models));
		expect({ isDefault: state.isDefault, status: state.status, entry: state.entry !== null }).toEqual(want);
	});

	it.each([
		{ settings: null, want: 'acestep-5Hz-lm-1.7B' },
		{ settings: {}, want: 'acestep-5Hz-lm-1.7B' },
		{ settings: { default_model_id: '' }, want: 'acestep-5Hz-lm-1.7B' },
		{ settings: { default_model_id: 'lyra-lyrics-v2' }, want: 'lyra-lyrics-v2' }
	])('active LM with $settings', ({ settings, want }) => {
		expect(activeLmModel(settings)).toBe(want);
	});

	it('capabilities, or a note that there are none', () => {
		expect(capabilitiesText(['a', 'b'])).toBe('a, b');
		expect(capabilitiesText([])).toBe('No capabilities listed');
		expect(capabilitiesText(undefined)).toBe('No capabilities listed');
	});
});

describe('GPU figures, times, colours and links', () => {
	it.each([
		{ device: { memory_total_mb: 1000, memory_used_mb: 250 }, want: 25 },
		{ device: { memory_total_mb: 0, memory_used_mb: 250 }, want: 0 },
		{ device: { memory_used_mb: 250 }, want: 0 },
		{ device: { memory_total_mb: 100, memory_used_mb: 400 }, want: 100 },
		{ device: { memory_total_mb: 100, memory_used_mb: -5 }, want: 0 },
		{ device: { memory_total_mb: 100 }, want: 0 }
	])('memory bar $want%', ({ device, want }) => {
		expect(memoryPercent(device)).toBe(want);
	});

	it.each([null, undefined, '', 'not a date'])('no time of day for %s', (value) => {
		expect(timeOfDay(value)).toBe(DASH);
	});

	it('a date-time shows as the local time of day', () => {
		const iso = '2026-03-01T14:05:09.000Z';
		expect(timeOfDay(iso)).toBe(new Date(iso).toLocaleTimeString());
	});

	it.each([
		{ value: '#8B5CF6', want: '#8B5CF6' },
		{ value: 'purple', want: '#000000' },
		{ value: undefined, want: '#000000' }
	])('colour picker value for $value', ({ value, want }) => {
		expect(pickerColour(value)).toBe(want);
	});

	it.each([
		{ url: 'https://example.com/releases/v0.3.0', want: 'https://example.com/releases/v0.3.0' },
		{ url: 'http://example.com/r', want: 'http://example.com/r' },
		{ url: 'javascript:alert(1)', want: null },
		{ url: ' JavaScript:alert(1)', want: null },
		{ url: 'data:text/html,<script>alert(1)</script>', want: null },
		{ url: 'file:///etc/passwd', want: null },
		{ url: '/relative/path', want: null },
		{ url: '', want: null },
		{ url: undefined, want: null }
	])('release link for $url', ({ url, want }) => {
		expect(releaseLink(url)).toBe(want);
	});
});
