// The studio store against the fake engine over real HTTP (desktop branch: absolute URLs).
import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

// Vitest runs in the interface project's folder.
const fixture = resolve(process.cwd(), '../../../tests/fixtures/fake_engine.py');
let engine: ChildProcess;
let engineUrl = '';

beforeAll(async () => {
	engine = spawn('python3', [fixture, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
	engineUrl = await new Promise<string>((resolve, reject) => {
		let out = '';
		engine.stdout!.on('data', (d: Buffer) => {
			out += d.toString();
			const m = /listening on (http:\/\/\S+)/.exec(out);
			if (m) resolve(m[1]!);
		});
		engine.on('exit', (code) => reject(new Error(`fake engine ended (${code})`)));
	});
});

afterAll(() => {
	engine?.kill();
	delete window.__PLOVEX__;
});

describe('studio store against the engine', () => {
	it('runs a generation job from start to completion and saves the kept variants', async () => {
		vi.resetModules();
		window.__PLOVEX__ = {
			invoke: async (command: string) => {
				if (command === 'get_backend_url') return engineUrl;
				if (command === 'get_backend_status') return { status: 'connected', url: engineUrl, server: {} };
				throw new Error(`Command ${command} not found`);
			}
		};
		const client = await import('$lib/api/backendClient');
		const { studioStore: studio } = await import('./studio.svelte');
		await client.startConnectionMonitor();
		client.stopConnectionMonitor();
		expect(client.getConnectionUrl()).toBe(engineUrl);

		studio.applyPreset({ tags: 'lofi beat', num_variants: 2, generation_mode: 'text' });
		const job = (await studio.startGeneration())!;
		expect(job.status).toBe('queued');
		const seen: string[] = [];
		for (let polls = 0; polls < 10 && studio.activeJobs[0]?.status !== 'completed'; polls++) {
			seen.push((await studio.refreshJob(job.id!)).status!);
		}
		expect(seen).toEqual(['running', 'processing', 'completed']);
		expect(studio.stagingVariants).toHaveLength(2);
		expect(studio.stagingVariants.every((v) => v.markedForKeep && !v.savedToLibrary)).toBe(true);

		studio.renameVariant(0, 'Keeper');
		studio.rateVariant(0, 4);
		studio.keepVariant(1, false);
		await expect(studio.saveKeptVariants()).resolves.toEqual({ saved: 1, failed: 0 });

		const state = await (await fetch(`${engineUrl}/__control/state`)).json();
		const saved = state.tracks.find((t: { id: string }) => t.id === studio.stagingVariants[0]!.id);
		expect(saved).toMatchObject({ title: 'Keeper', rating: 4 });
		const [generate] = (await (await fetch(`${engineUrl}/__control/requests`)).json()).filter(
			(r: { path: string }) => r.path === '/api/v1/studio/generate'
		);
		expect(JSON.parse(generate.body).params).toMatchObject({ generation_mode: 'text2music', tags: 'lofi beat' });
	});
});
