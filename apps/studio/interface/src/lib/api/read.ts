// The small readers that every decoder of an engine answer is built from. Each takes what
// the engine sent (unknown) and gives a checked value, or undefined when the value is not
// what the field holds; a record's decoder then leaves that field out. Nothing here casts a
// value it has not checked.

/** The fields of a JSON object as sent: still unknown each, but safe to look up. */
export type Fields = Readonly<Record<string, unknown>>;

/** A JSON object, else null (a list, a text, a number, null, nothing). */
export function fieldsOf(value: unknown): Fields | null {
	if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
	return value as Fields;
}

/** A text, else undefined. */
export const readText = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

const DECIMAL = /^\s*-?\d+(\.\d+)?\s*$/;

/**
 * A finite number. A text that is a plain decimal number ("90", "-1.5") is read as that
 * number; any other text, a flag, a list or null is undefined.
 */
export function readNumber(value: unknown): number | undefined {
	if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
	if (typeof value === 'string' && DECIMAL.test(value)) return Number(value);
	return undefined;
}

/** A flag, else undefined. */
export const readFlag = (value: unknown): boolean | undefined => (typeof value === 'boolean' ? value : undefined);

/**
 * An engine id, read once here as the text every request sends: a non-empty text as it is,
 * a finite number as its decimal text; anything else (an empty text, null, a record) is no id.
 */
export function readId(value: unknown): string | undefined {
	if (typeof value === 'string') return value === '' ? undefined : value;
	if (typeof value === 'number' && Number.isFinite(value)) return String(value);
	return undefined;
}

/**
 * The entries of a list that `readEntry` can read, in their order; an entry it cannot read
 * (it gives null or undefined) is left out. Anything that is not a list gives undefined.
 */
export function readListOf<T>(value: unknown, readEntry: (entry: unknown) => T | null | undefined): T[] | undefined {
	if (!Array.isArray(value)) return undefined;
	const read: T[] = [];
	for (const entry of value as unknown[]) {
		const item = readEntry(entry);
		if (item !== null && item !== undefined) read.push(item);
	}
	return read;
}

/** The texts of a list (its other entries left out), else undefined. */
export const readTexts = (value: unknown): string[] | undefined => readListOf(value, readText);

/** Texts that may come as a list of texts or as one text: a list of texts, else undefined. */
export function readTextList(value: unknown): string[] | undefined {
	if (typeof value === 'string') return value === '' ? [] : [value];
	return readTexts(value);
}

/**
 * A text that may come as a list of texts: the text as it is, the list's texts joined with
 * ", ", else undefined.
 */
export function readJoinedText(value: unknown): string | undefined {
	if (typeof value === 'string') return value;
	return readTexts(value)?.join(', ');
}

/** The readers of a record's fields: each field name and how to read it. */
export type Shape<T> = { [K in keyof T]-?: (value: unknown) => T[K] | undefined };

/**
 * A record read field by field: only the fields of `shape` are kept, each through its reader,
 * and a field whose reader gives undefined is left out (so a spread of the record never
 * overwrites a known value with a gap). Anything that is not a JSON object gives null.
 */
export function readRecord<T extends object>(value: unknown, shape: Shape<T>): Partial<T> | null {
	const fields = fieldsOf(value);
	if (fields === null) return null;
	const record: Partial<T> = {};
	for (const key of Object.keys(shape) as (keyof T & string)[]) {
		const read = shape[key](fields[key]);
		if (read !== undefined) record[key] = read;
	}
	return record;
}

/** A reader of a record nested in a field: its readable fields, or undefined. */
export const nested =
	<T extends object>(shape: Shape<T>) =>
	(value: unknown): Partial<T> | undefined =>
		readRecord(value, shape) ?? undefined;

/** A reader of a list of records nested in a field: the readable entries, or undefined. */
export const nestedList =
	<T extends object>(shape: Shape<T>) =>
	(value: unknown): Partial<T>[] | undefined =>
		readListOf(value, (entry) => readRecord(entry, shape));

/** A number, or null as sent (a value the engine has cleared); anything else undefined. */
export const readNullableNumber = (value: unknown): number | null | undefined =>
	value === null ? null : readNumber(value);

/**
 * A value that is no failure of the request yet not what the call needs (a 204, null, a list
 * where a record was expected, a record without the field the page reads). It carries no text
 * of its own: the call fails with its own fallback text, as any other failure of that call.
 */
export class OddAnswer extends Error {
	constructor() {
		super('');
		this.name = 'OddAnswer';
	}
}

/** The record an answer must be, else the call fails with `OddAnswer`. */
export function required<T>(record: T | null | undefined): T {
	if (record === null || record === undefined) throw new OddAnswer();
	return record;
}

/**
 * What a change whose answer echoes its record comes to, once the engine reports it as made:
 * what was sent, with the answer's readable fields over it. A field the answer leaves out or
 * gives in a form it cannot hold keeps the value sent, and an answer that is no record (a 204,
 * null, a list) is what was sent. With `addressed`, the id of the record the change went to,
 * an answer naming another record is not merged at all: the record keeps its own id and what
 * was sent.
 */
export function echoed<T extends object>(
	answer: unknown,
	sent: T,
	read: (value: unknown) => Partial<T> | null,
	addressed?: string
): T {
	const record = read(answer) ?? {};
	if (addressed === undefined) return { ...sent, ...record };
	const { id, ...fields } = record as Partial<T> & { id?: unknown };
	return id === undefined || id === addressed ? { ...sent, ...fields } : sent;
}
