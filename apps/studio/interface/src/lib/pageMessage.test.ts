import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageMessage, type MessageTiming } from './pageMessage.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Each step runs at `at` ms after the start: show a text (with its kind), clear, or look.
type Step = { at: number } & ({ show: string; kind?: 'info' | 'success' | 'error' } | { clear: true } | { shows: string | null });

const cases: { name: string; timing?: MessageTiming; steps: Step[] }[] = [
	{
		name: 'a message shows at once and hides after its duration',
		steps: [
			{ at: 0, show: 'Saved', kind: 'success' },
			{ at: 0, shows: 'Saved' },
			{ at: 3999, shows: 'Saved' },
			{ at: 4000, shows: null }
		]
	},
	{
		name: 'a new message replaces the shown one and gets its full time; the older timer hides nothing',
		steps: [
			{ at: 0, show: 'Saved' },
			{ at: 3000, show: 'Delete failed', kind: 'error' },
			{ at: 3000, shows: 'Delete failed' },
			{ at: 4000, shows: 'Delete failed' },
			{ at: 6999, shows: 'Delete failed' },
			{ at: 7000, shows: null }
		]
	},
	{
		name: 'restart: the same text again restarts the clock',
		steps: [
			{ at: 0, show: 'Stream failed: 500' },
			{ at: 3000, show: 'Stream failed: 500' },
			{ at: 6999, shows: 'Stream failed: 500' },
			{ at: 7000, shows: null }
		]
	},
	{
		name: 'same-text-keeps: the text on screen set again keeps its clock; a different one restarts it',
		timing: { clock: 'same-text-keeps' },
		steps: [
			{ at: 0, show: 'Studio cleared' },
			{ at: 3000, show: 'Studio cleared' },
			{ at: 4000, shows: null },
			{ at: 5000, show: 'A' },
			{ at: 8000, show: 'B' },
			{ at: 11999, shows: 'B' },
			{ at: 12000, shows: null }
		]
	},
	{
		name: 'each-own: every message has its own timer, whose end clears whatever shows',
		timing: { shownMs: 3000, clock: 'each-own' },
		steps: [
			{ at: 0, show: 'Session saved' },
			{ at: 2000, show: 'Loaded: Demo' },
			{ at: 2999, shows: 'Loaded: Demo' },
			{ at: 3000, shows: null },
			{ at: 4000, show: 'Session deleted' },
			{ at: 4999, shows: 'Session deleted' },
			{ at: 5000, shows: null }
		]
	},
	{
		name: 'no duration: the message stays until it is replaced or cleared',
		timing: { shownMs: null },
		steps: [
			{ at: 0, show: 'Waiting' },
			{ at: 60_000, shows: 'Waiting' },
			{ at: 60_000, show: 'Still waiting' },
			{ at: 120_000, shows: 'Still waiting' },
			{ at: 120_000, clear: true },
			{ at: 120_000, shows: null }
		]
	},
	{
		name: 'clear hides at once and stops the clock, so a later message keeps its full time',
		steps: [
			{ at: 0, show: 'One' },
			{ at: 1000, clear: true },
			{ at: 1000, shows: null },
			{ at: 3000, show: 'Two' },
			{ at: 4000, shows: 'Two' },
			{ at: 6999, shows: 'Two' },
			{ at: 7000, shows: null }
		]
	},
	{
		name: 'each-own: clear stops every timer',
		timing: { shownMs: 3000, clock: 'each-own' },
		steps: [
			{ at: 0, show: 'A' },
			{ at: 1000, show: 'B' },
			{ at: 2000, clear: true },
			{ at: 2500, show: 'C' },
			{ at: 5499, shows: 'C' },
			{ at: 5500, shows: null }
		]
	}
];

describe('createPageMessage', () => {
	it.each(cases)('$name', ({ timing, steps }) => {
		const message = createPageMessage(timing);
		let now = 0;
		for (const step of steps) {
			vi.advanceTimersByTime(step.at - now);
			now = step.at;
			if ('show' in step) message.show(step.show, step.kind);
			else if ('clear' in step) message.clear();
			else expect(message.current?.text ?? null, `at ${step.at} ms`).toBe(step.shows);
		}
	});

	it('keeps the kind with the text; info unless told', () => {
		const message = createPageMessage();
		message.show('Studio cleared');
		expect(message.current).toEqual({ text: 'Studio cleared', kind: 'info' });
		message.show('GPU busy', 'error');
		expect(message.current).toEqual({ text: 'GPU busy', kind: 'error' });
	});
});
