// The busy flag of an action: set while the action runs, cleared when it ends however it ends,
// and the action not started again while it is set. A failure goes to `fail` (the page's
// message, or the error text beside the control), else to the caller.

export async function whileBusy<S extends Record<K, boolean>, K extends keyof S, T>(
	state: S,
	flag: K,
	task: () => Promise<T>,
	fail?: (err: unknown) => void
): Promise<T | undefined> {
	if (state[flag]) return undefined;
	state[flag] = true as S[K];
	try {
		return await task();
	} catch (err) {
		if (!fail) throw err;
		fail(err);
		return undefined;
	} finally {
		state[flag] = false as S[K];
	}
}
