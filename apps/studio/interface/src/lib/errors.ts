// The text of a failure, as the interface shows or logs it.

/**
 * The message a failure carries: an error's `message`, or a thrown text itself; `fallback`
 * when it carries none (an empty message counts as none). An engine refusal (`ApiError`)
 * carries the engine's reply text as its message.
 */
export function errorMessage(err: unknown, fallback = ''): string {
	const message =
		typeof err === 'object' && err !== null && typeof (err as { message?: unknown }).message === 'string'
			? (err as { message: string }).message
			: typeof err === 'string'
				? err
				: '';
	return message !== '' ? message : fallback;
}
