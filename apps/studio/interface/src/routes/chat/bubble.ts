// The message view's plain rules.

/** The label of a message's author. */
export const roleLabel = (role: string | undefined): string =>
	role === 'user' ? 'You' : role === 'assistant' ? 'Plove' : 'System';

/** How many messages follow the one at `index`. */
export const laterCountOf = (total: number, index: number): number => (total > 0 && index >= 0 ? total - index - 1 : 0);

/** The question asked before an edit or a deletion that removes later messages. */
export function laterQuestion(action: 'edit' | 'delete', n: number): string {
	const s = n === 1 ? '' : 's';
	return action === 'delete'
		? `Deleting this message will also remove all ${n} message${s} after it. Continue?`
		: `Editing this message will remove all ${n} message${s} after it (later messages depend on this one). Continue?`;
}

/** A message's time as local hours and minutes; the current time when it has none. */
export function messageClock(time: string | undefined, now: Date = new Date()): string {
	const date = time ? new Date(time) : now;
	const shown = Number.isNaN(date.getTime()) ? now : date;
	return shown.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}
