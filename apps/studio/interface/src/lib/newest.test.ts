import { describe, expect, it } from 'vitest';
import { newestAnswer } from './newest';

describe('only the newest answer applies', () => {
	// Steps: "s" starts the next request; "c<n>" / "a<n>" ask request n whether it is current /
	// applies (answered in that order); "d" drops every request under way.
	it.each([
		['one request', 's c0 a0', [true, true]],
		['a later start overtakes an earlier one', 's s c0 c1', [false, true]],
		['answers in order: each applies', 's s a0 a1', [true, true]],
		['answers out of order: the older one is dropped', 's s a1 a0', [true, false]],
		['one answer applies once', 's a0 a0', [true, false]],
		['drop: nothing under way is current or applies', 's d c0 a0', [false, false]],
		['a start after a drop is current', 's d s c1 a1', [true, true]]
	])('%s', (_, script, expected) => {
		const newest = newestAnswer();
		const requests: ReturnType<typeof newest.start>[] = [];
		const seen: boolean[] = [];
		for (const step of script.split(' ')) {
			if (step === 's') requests.push(newest.start());
			else if (step === 'd') newest.drop();
			else {
				const request = requests[Number(step.slice(1))]!;
				seen.push(step[0] === 'c' ? request.current : request.apply());
			}
		}
		expect(seen).toEqual(expected);
	});
});
