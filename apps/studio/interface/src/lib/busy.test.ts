import { describe, expect, it, vi } from 'vitest';
import { whileBusy } from './busy';

describe('whileBusy', () => {
	it.each([
		['a success answers the result', async () => 'done', true, 'done', []],
		['a failure goes to fail', async () => Promise.reject(new Error('boom')), true, undefined, ['boom']],
		['without fail a failure goes to the caller', async () => Promise.reject(new Error('boom')), false, 'throws', []]
	])('%s, and the flag is cleared', async (_, task, withFail, expected, failures) => {
		const state = { busy: false };
		const seen: string[] = [];
		const fail = withFail ? (err: unknown) => seen.push((err as Error).message) : undefined;
		let during = false;
		const run = whileBusy(state, 'busy', async () => {
			during = state.busy;
			return task();
		}, fail);
		if (expected === 'throws') await expect(run).rejects.toThrow('boom');
		else await expect(run).resolves.toBe(expected);
		expect(during).toBe(true);
		expect(state.busy).toBe(false);
		expect(seen).toEqual(failures);
	});

	it('does not start again while the flag is set', async () => {
		const state = { busy: false };
		let release!: () => void;
		const task = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
		const first = whileBusy(state, 'busy', task);
		await expect(whileBusy(state, 'busy', task)).resolves.toBeUndefined();
		expect(task).toHaveBeenCalledTimes(1);
		release();
		await first;
		expect(state.busy).toBe(false);
	});
});
