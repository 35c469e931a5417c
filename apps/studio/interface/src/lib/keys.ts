// Keys of a list the engine fills, for a keyed `{#each}`: an entry is its id, else its position.
// An id seen before, a missing or empty id, or an entry that is not an object at all falls back
// to the position, so a repeated or missing id never breaks the list.

export function listKeys<T>(items: readonly T[], idOf: (item: NonNullable<T>) => unknown): string[] {
	const seen = new Set<string>();
	return items.map((item, i) => {
		const raw = item !== null && typeof item === 'object' ? idOf(item as NonNullable<T>) : undefined;
		const id = typeof raw === 'string' || typeof raw === 'number' ? String(raw) : '';
		if (id === '' || seen.has(id)) return `at:${i}`;
		seen.add(id);
		return `id:${id}`;
	});
}
