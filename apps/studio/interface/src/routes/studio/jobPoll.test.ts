import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createJobPoll } from './jobPoll';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A refresh whose answers the test releases one by one. */
function gatedRefresh() {
	const calls: string[] = [];
	const gates: { resolve: () => void; reject: (e: Error) => void }[] = [];
	const refresh = (id: string) =>
		new Promise<void>((resolve, reject) => {
			calls.push(id);
			gates.push({ resolve, reject });
		});
	const settle = async (fail = false) => {
		const gate = gates.shift()!;
		if (fail) gate.reject(new Error('boom'));
		else gate.resolve();
		await vi.advanceTimersByTimeAsync(0);
	};
	return { calls, refresh, settle };
}

describe('job poll', () => {
	it('runs a pass 3 s after the last change, one job after the other', async () => {
		const { calls, refresh, settle } = gatedRefresh();
		const poll = createJobPoll(refresh);
		poll.start();
		poll.update(['a', 'b']);
		await vi.advanceTimersByTimeAsync(2000);
		poll.update(['c', 'a', 'b']); // a new job: the count starts again
		await vi.advanceTimersByTimeAsync(2999);
		expect(calls).toEqual([]);
		await vi.advanceTimersByTimeAsync(1);
		expect(calls).toEqual(['c']);
		await settle();
		expect(calls).toEqual(['c', 'a']);
		await settle();
		await settle();
		expect(calls).toEqual(['c', 'a', 'b']);
		// Nothing changed: the next pass is 3 s away.
		await vi.advanceTimersByTimeAsync(3000);
		expect(calls).toEqual(['c', 'a', 'b', 'c']);
	});

	it('a failed refresh ends the pass; the next one starts from the first job', async () => {
		const { calls, refresh, settle } = gatedRefresh();
		const poll = createJobPoll(refresh);
		poll.start();
		poll.update(['a', 'b']);
		await vi.advanceTimersByTimeAsync(3000);
		await settle(true);
		expect(calls).toEqual(['a']);
		await vi.advanceTimersByTimeAsync(3000);
		expect(calls).toEqual(['a', 'a']);
	});

	it('stops when the page is left and resumes when it is shown again', async () => {
		const { calls, refresh, settle } = gatedRefresh();
		const poll = createJobPoll(refresh);
		poll.update(['a', 'b']);
		await vi.advanceTimersByTimeAsync(10_000);
		expect(calls).toEqual([]); // not shown yet
		poll.start();
		await vi.advanceTimersByTimeAsync(3000);
		expect(calls).toEqual(['a']);
		poll.stop(); // left while "a" is under way: "b" is not asked for
		await settle();
		await vi.advanceTimersByTimeAsync(30_000);
		expect(calls).toEqual(['a']);
		poll.start();
		await vi.advanceTimersByTimeAsync(3000);
		expect(calls).toEqual(['a', 'a']);
	});

	it('no active jobs, no timer', async () => {
		const { calls, refresh } = gatedRefresh();
		const poll = createJobPoll(refresh);
		poll.start();
		poll.update(['a']);
		poll.update([]);
		await vi.advanceTimersByTimeAsync(10_000);
		expect(calls).toEqual([]);
		expect(vi.getTimerCount()).toBe(0);
	});

	it('never runs two passes side by side', async () => {
		const { calls, refresh, settle } = gatedRefresh();
		const poll = createJobPoll(refresh);
		poll.start();
		poll.update(['a', 'b']);
		await vi.advanceTimersByTimeAsync(3000);
		poll.update(['a', 'b']); // an answer replaced a job while "a" is slow
		await vi.advanceTimersByTimeAsync(5000);
		expect(calls).toEqual(['a']);
		await settle();
		await settle();
		expect(calls).toEqual(['a', 'b']);
		await vi.advanceTimersByTimeAsync(3000);
		expect(calls).toEqual(['a', 'b', 'a']);
	});
});
