import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createPageMessage, createPanelMessage } from './pageMessage.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('page message: a new text restarts the clock, the same text does not', () => {
	const message = createPageMessage();
	message.show('Studio cleared');
	vi.advanceTimersByTime(3000);
	message.show('Studio cleared');
	vi.advanceTimersByTime(1000);
	expect(message.current).toBeNull();
	message.show('A');
	vi.advanceTimersByTime(3000);
	message.show('B', 'error');
	vi.advanceTimersByTime(3999);
	expect(message.current).toEqual({ text: 'B', kind: 'error' });
	vi.advanceTimersByTime(1);
	expect(message.current).toBeNull();
});

it('panel message: each message clears the area 3 s after it was shown', () => {
	const message = createPanelMessage();
	message.show('Session saved');
	vi.advanceTimersByTime(2000);
	message.show('Loaded: Demo');
	vi.advanceTimersByTime(1000);
	expect(message.current).toBeNull(); // the first timer ends and clears what shows
	message.show('Session deleted');
	message.dispose();
	vi.advanceTimersByTime(5000);
	expect(message.current).toBe('Session deleted');
});
