import { afterEach, describe, expect, it, vi } from 'vitest';
import { createStatusMessage } from './statusMessage.svelte';

afterEach(() => vi.useRealTimers());

describe('createStatusMessage', () => {
	it('shows one message at a time; a new one replaces the old and gets the full time', () => {
		vi.useFakeTimers();
		const status = createStatusMessage(4000);
		status.show('Saved', 'success');
		vi.advanceTimersByTime(3000);
		status.show('Delete failed', 'error');
		expect(status.current).toEqual({ text: 'Delete failed', kind: 'error' });
		vi.advanceTimersByTime(3000);
		expect(status.current?.text).toBe('Delete failed');
		vi.advanceTimersByTime(1000);
		expect(status.current).toBeNull();
	});
});
