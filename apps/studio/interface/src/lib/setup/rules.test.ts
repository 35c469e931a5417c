import { describe, expect, it } from 'vitest';
import {
	chatModelNames,
	gpuFromStatus,
	musicModelsReady,
	normalizeServerUrl,
	pickChatModel,
	stepsFor,
	summaryRows,
	type SetupSummary
} from './rules';

describe('gpuFromStatus', () => {
	const device = (fields: Record<string, unknown>) => ({ available: true, devices: [fields] });
	it.each([
		{ name: '8192 MB is 8 GB', status: device({ name: 'RTX', memory_total_mb: 8192 }), want: { name: 'RTX', vram: 8 } },
		{ name: '7982 MB rounds to 7.8 GB', status: device({ name: 'RTX', memory_total_mb: 7982 }), want: { name: 'RTX', vram: 7.8 } },
		{ name: 'no name: Unknown GPU', status: device({ memory_total_mb: 4096 }), want: { name: 'Unknown GPU', vram: 4 } },
		{ name: 'an empty name: Unknown GPU', status: device({ name: '', memory_total_mb: 1024 }), want: { name: 'Unknown GPU', vram: 1 } },
		{ name: 'no memory figure: 0', status: device({ name: 'iGPU' }), want: { name: 'iGPU', vram: 0 } },
		{
			name: 'the first of several devices',
			status: { available: true, devices: [{ name: 'A', memory_total_mb: 2048 }, { name: 'B', memory_total_mb: 4096 }] },
			want: { name: 'A', vram: 2 }
		},
		{ name: 'not available', status: { available: false, devices: [{ name: 'A' }] }, want: null },
		{ name: 'available but no devices', status: { available: true, devices: [] }, want: null },
		{ name: 'available as text', status: { available: 'true', devices: [{ name: 'A' }] }, want: null },
		{ name: 'not an object', status: null, want: null }
	])('$name', ({ status, want }) => {
		expect(gpuFromStatus(status)).toEqual(want);
	});
});

describe('chat models', () => {
	it.each([
		{ name: 'names in order', answer: { models: [{ name: 'llama3:8b' }, { name: 'qwen2.5:7b' }] }, want: ['llama3:8b', 'qwen2.5:7b'] },
		{ name: 'entries without a name are skipped', answer: { models: [{ model: 'x' }, { name: 'a' }, 'b'] }, want: ['a'] },
		{ name: 'no models list', answer: { error: 'boom' }, want: [] },
		{ name: 'JSON null', answer: null, want: [] }
	])('names: $name', ({ answer, want }) => {
		expect(chatModelNames(answer)).toEqual(want);
	});

	it.each([
		{ names: ['llama3:8b', 'qwen2.5:7b', 'qwen2.5:3b'], want: 'qwen2.5:7b' },
		{ names: ['llama3:8b', 'mistral'], want: 'llama3:8b' },
		// The preferred prefix is "qwen2.5", not "qwen".
		{ names: ['qwen2:7b', 'qwen2.5-coder:1.5b'], want: 'qwen2.5-coder:1.5b' },
		{ names: [], want: null }
	])('pick from $names', ({ names, want }) => {
		expect(pickChatModel(names)).toBe(want);
	});
});

describe('musicModelsReady', () => {
	it.each([
		{ name: 'ace_step available', answer: { ace_step: { available: true }, models: [] }, want: true },
		{ name: 'a model named ACE in any case', answer: { ace_step: { available: false }, models: [{ name: 'My AcE model' }] }, want: true },
		{ name: 'only the id mentions ace', answer: { models: [{ id: 'ace', name: 'Other' }] }, want: false },
		{ name: 'nothing', answer: { models: [] }, want: false },
		{ name: 'not an object', answer: [], want: false }
	])('$name', ({ answer, want }) => {
		expect(musicModelsReady(answer)).toBe(want);
	});
});

describe('normalizeServerUrl', () => {
	it.each([
		['  http://host:8000//  ', 'http://host:8000'],
		['http://host:8000/api/', 'http://host:8000/api'],
		['   ', ''],
		['/', '']
	])('%j -> %j', (typed, want) => {
		expect(normalizeServerUrl(typed)).toBe(want);
	});
});

describe('steps and summary', () => {
	it.each([
		['local', [0, 1, 2, 3]],
		['server', [0, 1, 3]],
		['cloud', [0, 1, 3]]
	])('mode %s walks %j', (mode, want) => {
		expect(stepsFor(mode)).toEqual(want);
	});

	const base: SetupSummary = {
		connectionMode: 'local',
		serverUrl: '',
		gpu: null,
		ollamaAvailable: false,
		selectedModel: null,
		backendHealthy: false,
		aceStepReady: false
	};
	const text = (s: Partial<SetupSummary>) => summaryRows({ ...base, ...s }).map((r) => `${r.label}: ${r.value} (${r.tone})`);

	it.each([
		{
			name: 'local, nothing found yet',
			s: {},
			want: [
				'Connection Mode: Local Studio (plain)',
				'Backend: Starting... (pending)',
				'GPU: Not detected (will use CPU) (pending)',
				'Ollama: Not installed (pending)',
				'Music Models: Will download on first use (pending)'
			]
		},
		{
			name: 'local, all found, a server URL typed earlier is not shown',
			s: {
				serverUrl: 'http://x',
				backendHealthy: true,
				gpu: { name: 'RTX', vram: 7.8 },
				ollamaAvailable: true,
				selectedModel: 'qwen2.5:3b',
				aceStepReady: true
			},
			want: [
				'Connection Mode: Local Studio (plain)',
				'Backend: Running (good)',
				'GPU: RTX (7.8 GB) (good)',
				'Ollama: Available \u2014 qwen2.5:3b (good)',
				'Music Models: Ready (good)'
			]
		},
		{ name: 'Ollama without a model', s: { ollamaAvailable: true }, want: expect.arrayContaining(['Ollama: Available (good)']) },
		{
			name: 'server with a URL',
			s: { connectionMode: 'server', serverUrl: ' http://10.0.0.2:8000/ ', backendHealthy: true },
			want: ['Connection Mode: Remote Server (plain)', 'Server URL: http://10.0.0.2:8000 (plain)']
		},
		{ name: 'cloud: the mode only', s: { connectionMode: 'cloud', serverUrl: 'http://x' }, want: ['Connection Mode: Plovex Cloud (plain)'] },
		{ name: 'an unknown mode reads as the cloud', s: { connectionMode: 'other' }, want: ['Connection Mode: Plovex Cloud (plain)'] }
	])('$name', ({ s, want }) => {
		expect(text(s)).toEqual(want);
	});
});
