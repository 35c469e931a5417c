import { describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { render, screen } from '@testing-library/svelte';
import StoreProbe from './StoreProbe.test.svelte';
import { cancelJob, generateMusic, getJob, updateTrack } from '$lib/api/backendClient';
import { createStudioStore } from './studio.svelte';
import { readOnly } from './store';

const studio = () => createStudioStore({ generateMusic, getJob, cancelJob, updateTrack });

describe('store shape', () => {
	it('refuses writes at every depth, through the store object too', () => {
		const store = studio();
		const writes: [string, () => void][] = [
			['a nested field', () => ((store.params as { genre: string }).genre = 'rock')],
			['a list item', () => ((store.params.extract_stems as string[]).push('drums'))],
			['a list', () => ((store.stagingVariants as unknown[]).length = 0)],
			['a field removed', () => delete (store.params as { genre?: string }).genre],
			['a top-level field', () => ((store as { isGenerating: boolean }).isGenerating = true)],
			['an action replaced', () => ((store as { newSong: () => void }).newSong = () => {})]
		];
		for (const [name, write] of writes) expect(write, name).toThrow(TypeError);
		expect(store.params.genre).toBe('');
		expect(store.params.extract_stems).toEqual([]);
		expect(store.isGenerating).toBe(false);
	});

	it('views see every change the actions make, at every depth', () => {
		const store = studio();
		const params = store.params;
		store.updateParam('genre', 'jazz');
		flushSync();
		expect(store.params.genre).toBe('jazz');
		expect(params.genre).toBe('');
		store.applyPreset({ extract_stems: ['bass'] });
		expect(store.params.extract_stems).toEqual(['bass']);
	});

	it('a rendered view follows nested changes made by the actions', () => {
		const store = studio();
		render(StoreProbe, { store });
		expect(screen.getByTestId('genre').textContent).toBe('');
		store.updateParam('genre', 'jazz');
		store.applyPreset({ extract_stems: ['drums', 'bass'] });
		flushSync();
		expect(screen.getByTestId('genre').textContent).toBe('jazz');
		expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['drums', 'bass']);
	});

	it('a value read from one store can be handed to an action and changed there later', () => {
		const a = studio();
		const b = studio();
		a.applyPreset({ extract_stems: ['drums'], genre: 'funk' });
		b.applyPreset(a.params);
		expect(b.params).toEqual(a.params);
		b.applyPreset({ genre: 'soul' });
		expect(b.params.genre).toBe('soul');
		expect(a.params.genre).toBe('funk');
		expect(() => b.snapshot().extract_stems.push('keys')).not.toThrow();
	});

	it('instances are independent, so tests need no module reload', () => {
		const a = studio();
		const b = studio();
		a.updateParam('tempo', 90);
		expect(b.params.tempo).not.toBe(90);
	});

	it('leaves dates, frozen values and primitives as they are, and keeps one view per object', () => {
		const date = new Date(0);
		const frozen = Object.freeze({ a: 1 });
		const plain = { date, frozen, list: [1] };
		const view = readOnly(plain);
		expect(view.date).toBe(date);
		expect(view.frozen).toBe(frozen);
		expect(readOnly(plain)).toBe(view);
		expect(view.list).toBe(readOnly(plain).list);
		expect(readOnly(3)).toBe(3);
		expect([...view.list]).toEqual([1]);
		expect(JSON.stringify(view)).toBe(JSON.stringify(plain));
	});
});
