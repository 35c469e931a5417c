import { describe, expect, it, vi } from 'vitest';
import type { StudioSession } from '$lib/api/types';
import { createStudioStore } from '$lib/stores/studio.svelte';
import { createStudioPage, type StudioPageEngine } from './studioPage.svelte';

/** The session panel over a stub engine answering `sessions`. */
async function sessionsPanel(sessions: unknown[], created: () => unknown = () => ({})) {
	const engine = {
		listSessions: vi.fn(async () => ({ sessions })),
		deleteSession: vi.fn(async () => undefined),
		createSession: vi.fn(async () => created())
	};
	const studio = createStudioStore({} as never);
	const page = createStudioPage({
		engine: engine as unknown as StudioPageEngine,
		studio,
		confirm: async () => true
	});
	const panel = page.sessions;
	panel.open();
	await vi.waitFor(() => expect(panel.loading).toBe(false));
	return { panel, engine, studio };
}

const TWINS: StudioSession[] = [
	{ id: 's', name: 'First', parameters: { genre: 'rock' } },
	{ id: 's', name: 'Second', parameters: { genre: 'jazz' } }
];

describe('the session panel with odd answers', () => {
	it('entries that are not records are skipped', async () => {
		const { panel } = await sessionsPanel([null, 'x', { id: 1, name: 'One' }]);
		expect(panel.list.map((s) => s.name)).toEqual(['One']);
	});

	it('two sessions with one id: loading the second shows its chip, deleting one removes that one', async () => {
		const { panel, engine } = await sessionsPanel(TWINS);
		panel.load(1);
		expect(panel.active?.name).toBe('Second');
		await panel.remove(0);
		expect(engine.deleteSession).toHaveBeenCalledWith('s');
		expect(panel.list.map((s) => s.name)).toEqual(['Second']);
		expect(panel.active?.name).toBe('Second');
		await panel.remove(0);
		expect(panel.list).toEqual([]);
		expect(panel.active).toBeUndefined();
	});

	it('a session without an id loads, and its delete sends nothing and says "Failed to delete session"', async () => {
		const { panel, engine } = await sessionsPanel([{ name: 'No id', parameters: { genre: 'pop' } }]);
		panel.load(0);
		expect(panel.active?.name).toBe('No id');
		await panel.remove(0);
		expect(engine.deleteSession).not.toHaveBeenCalled();
		expect(panel.message.current?.text).toBe('Failed to delete session');
		expect(panel.list).toHaveLength(1);
	});

	it('tags sent as a list become the caption text; a tempo sent as "90" is the number 90; a number id is sent as text', async () => {
		const { panel, engine, studio } = await sessionsPanel([
			{ id: 1, name: 'Odd', parameters: { tags: ['warm', null, 'lofi'], tempo: '90', genre: 5, lyrics: ['x'] } }
		]);
		panel.load(0);
		expect(studio.params.tags).toBe('warm, lofi');
		expect(studio.params.tempo).toBe(90);
		expect(studio.params.genre).toBe('');
		expect(studio.params.lyrics).toBe('');
		await panel.remove(0);
		expect(engine.deleteSession).toHaveBeenCalledWith('1');
	});

	it.each([
		['204', undefined],
		['null', null],
		['a list', [{ id: 'n' }]]
	])('a save answered with %s fails: "Failed to save session", nothing listed', async (_, created) => {
		const { panel } = await sessionsPanel([{ id: 'a', name: 'A' }], () => created);
		expect(await panel.save('New', '')).toBe(false);
		expect(panel.message.current?.text).toBe('Failed to save session');
		expect(panel.list.map((s) => s.name)).toEqual(['A']);
	});
});

describe('answers a call cannot use', () => {
	function pageWith(engine: Partial<Record<keyof StudioPageEngine, () => Promise<unknown>>>) {
		const studio = createStudioStore({} as never);
		const page = createStudioPage({ engine: engine as unknown as StudioPageEngine, studio, confirm: async () => true });
		return { page, studio };
	}
	const useless: [string, unknown][] = [
		['204', undefined],
		['null', null],
		['a list', [{ enhanced_caption: 'x', bpm: 90 }]],
		['a record without the fields', { note: 'ok' }],
		['the fields of wrong types', { enhanced_caption: 5, bpm: 'fast', key: 3, duration: [] }]
	];

	it.each(useless)('Enhance answered with %s fails and keeps the caption', async (_, answer) => {
		const { page, studio } = pageWith({ enhanceCaption: async () => answer });
		studio.updateParam('tags', 'dusty drums');
		await page.parameters.enhance();
		expect(page.parameters.enhanceError).toBe('Unable to enhance the caption right now.');
		expect(studio.params.tags).toBe('dusty drums');
	});

	it.each(useless)('Import answered with %s: "Audio analysis failed", the parameters unchanged', async (_, answer) => {
		const { page, studio } = pageWith({ analyzeAudio: async () => answer });
		const before = studio.snapshot();
		await page.importAudio(new File(['RIFF'], 'take.wav'));
		expect(page.message.current).toEqual({ text: 'Audio analysis failed', kind: 'error' });
		expect(studio.snapshot()).toEqual(before);
	});
});
