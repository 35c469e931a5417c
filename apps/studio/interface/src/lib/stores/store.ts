// The one shape of the interface's stores.
//
// A store module exports a factory, `createXStore(deps)`, that makes the state with `$state`,
// defines the actions over it and hands both to `defineStore`; and the application's instance,
// `xStore = createXStore()`, made with the real dependencies. Tests make their own instances
// from the factory with the dependencies they choose, so no test reloads a module.
//
// Views read the state through the store object and change it only through its actions: every
// object and list the store hands out is a read-only window onto its live state, so a view
// follows every change and cannot write behind the store's back (a write throws).

type Primitive = string | number | boolean | bigint | symbol | null | undefined;

/** A value as views see it: no property, item or nested field can be assigned. */
export type DeepReadonly<T> = T extends Primitive | ((...args: never[]) => unknown)
	? T
	: T extends readonly (infer U)[]
		? readonly DeepReadonly<U>[]
		: { readonly [K in keyof T]: DeepReadonly<T[K]> };

const READ_ONLY_TEXT = 'Store state is read-only: change it through the store\u2019s actions';

const views = new WeakMap<object, object>();

function refuse(): never {
	throw new TypeError(READ_ONLY_TEXT);
}

// Symbol-keyed fields of the live state are bookkeeping of the reactivity system, not data:
// a view does not see them, so a value read from a store and handed back to an action is
// taken as new data. Symbols of the prototype (iteration, for one) stay visible.
function hidden(target: object, key: string | symbol): boolean {
	if (typeof key !== 'symbol') return false;
	const proto: object | null = Object.getPrototypeOf(target);
	return proto === null || !(key in proto);
}

const handler: ProxyHandler<object> = {
	get(target, key, receiver) {
		if (hidden(target, key)) return undefined;
		return readOnly(Reflect.get(target, key, receiver));
	},
	has(target, key) {
		return !hidden(target, key) && Reflect.has(target, key);
	},
	ownKeys(target) {
		return Reflect.ownKeys(target).filter((key) => !hidden(target, key));
	},
	getOwnPropertyDescriptor(target, key) {
		return hidden(target, key) ? undefined : Reflect.getOwnPropertyDescriptor(target, key);
	},
	set: refuse,
	deleteProperty: refuse,
	defineProperty: refuse,
	setPrototypeOf: refuse
};

/**
 * Plain objects and lists are wrapped; class instances (dates, elements, errors) are not, and
 * neither are frozen values, which no one can change anyway.
 */
function isPlain(value: unknown): value is object {
	if (typeof value !== 'object' || value === null || Object.isFrozen(value)) return false;
	const proto = Object.getPrototypeOf(value);
	return proto === Object.prototype || proto === Array.prototype || proto === null;
}

/** A read-only window onto `value` (the same window every time for the same object). */
export function readOnly<T>(value: T): DeepReadonly<T> {
	if (!isPlain(value)) return value as DeepReadonly<T>;
	let view = views.get(value);
	if (!view) {
		view = new Proxy(value, handler);
		views.set(value, view);
	}
	return view as DeepReadonly<T>;
}

/** Values a store works out from its state, each read afresh (and read-only) on every access. */
export type Derived = Record<string, () => unknown>;

type DerivedValues<D extends Derived> = { readonly [K in keyof D]: DeepReadonly<ReturnType<D[K]>> };

/**
 * The store object: one getter per field of `state` (read-only, live), one per entry of
 * `derived` (worked out on each read, so it follows the state like a field) and the actions.
 * `state` must be the `$state` object the actions change.
 */
export function defineStore<
	S extends object,
	A extends object = Record<string, never>,
	D extends Derived = Record<string, never>
>(state: S, actions: A = {} as A, derived: D = {} as D): DeepReadonly<S> & Readonly<A> & DerivedValues<D> {
	const store = { ...actions } as DeepReadonly<S> & Readonly<A> & DerivedValues<D>;
	for (const key of Object.keys(state) as (keyof S)[]) {
		Object.defineProperty(store, key, { get: () => readOnly(state[key]), enumerable: true });
	}
	for (const [key, read] of Object.entries(derived)) {
		Object.defineProperty(store, key, { get: () => readOnly(read()), enumerable: true });
	}
	Object.freeze(store);
	return store;
}
