/**
 * A store's accessor object: one getter per field of its (observable) state, so readers
 * always see the current value and views follow its changes, plus the store's actions.
 */
export function readonlyView<S extends object, A extends object = object>(
	state: S,
	actions: A = {} as A
): Readonly<S> & A {
	const view = { ...actions } as Readonly<S> & A;
	for (const key of Object.keys(state) as (keyof S)[]) {
		Object.defineProperty(view, key, { get: () => state[key], enumerable: true });
	}
	return view;
}
