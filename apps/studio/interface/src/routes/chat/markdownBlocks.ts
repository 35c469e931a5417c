// A growing reply rendered block by block. The Markdown is split into its top-level blocks
// (Marked's block lexer, same dialect as `renderMarkdown`), and each block is converted and
// sanitized on its own, as `renderMarkdown` converts a whole text; the blocks put together are
// the whole content converted. A block already converted is taken from the cache, and when the text
// only grew, the blocks that can no longer change are not lexed again: a block is closed once
// two more blocks follow it, so only the text from the last two blocks on is lexed. Each new
// text thus costs the lexing and conversion of its last blocks, and the view re-inserts only
// the blocks that changed.
//
// A long text is lexed a window at a time, as if it had grown by that much each time: the
// lexer's rules look at the whole rest of the text they are given, which JavaScriptCore pays
// for in time with every block, so lexing 1 MB of paragraphs in one go took 48 s in the window.
//
// A table is converted row by row (its new rows together, with the table's header and
// delimiter lines), so a growing table costs its new rows, and the view appends them to the
// table it shows. Under a deadline its new rows are converted a slice at a time, and the table
// is given only once all of them are: its rows shown a frame at a time would make every frame
// lay the whole growing table out again.
//
// Two things reach across blocks. Reference-style link definitions: the definitions of the
// whole text are gathered from its blocks (the first of each label wins, as in Marked), and a
// block that names one of their labels in brackets is converted with them; when a definition
// arrives, only such blocks are converted again. Raw HTML: an element left open in one block
// takes in the next ones when the whole is parsed (a `<div>`, then paragraphs, then `</div>`),
// and so do a comment, a raw `<textarea>`, a `<b>` that its paragraph's end closes (the parser
// opens it again in the next one) and a raw `<a ...>` (Marked then links no bare web address
// after it). So a block with raw HTML is converted with the blocks after it, as one group, up
// to where Marked and the HTML parser are back where they were (`endsInBody`): the smallest
// such group of up to 8 blocks, else of 16, 32, ... blocks, else the rest of the text. Line
// breaks, rules and pictures (`<br>`, `<hr>`, `<img ...>`, whole) leave nothing open, and a
// block with no other HTML is converted alone, a table row by row. The first group is
// converted as the start of a document (where a `<title>` or a comment go to its head), and
// reaches until the document's body has begun; the others as parts of the body. A text with
// a form or a frame set, or a document type, is converted whole, as one block: the parser
// remembers them beyond what the probe sees.

import type { Token, Tokens } from 'marked';
import { endsInBody, markdownHtml, markdownLexer, sanitizeHtml, type LinkDefinitions } from '$lib/markdown';

// Messages converted whole, by their text, for every view: a conversation opened again (the
// page left and come back to, another conversation and back) shows its messages without
// converting or sanitizing them again. The least recently shown go first, beyond
// `MESSAGE_CACHE_CHARS` characters of text in all.
const MESSAGE_CACHE_CHARS = 4_000_000;
const messages = new Map<string, RenderedBlock[]>();
let messageChars = 0;

/** A whole message's blocks: from the cache, or converted by `blocks` (and kept). */
export function renderMessage(text: string, blocks: MarkdownBlocks): RenderedBlock[] {
	let out = messages.get(text);
	if (out !== undefined) {
		messages.delete(text);
	} else {
		out = blocks.render(text);
		messageChars += text.length;
	}
	messages.set(text, out);
	for (const [old] of messages) {
		if (messageChars <= MESSAGE_CACHE_CHARS || old === text) break;
		messages.delete(old);
		messageChars -= old.length;
	}
	return out;
}

/** A table: `<table>`, `head` (its thead), `<tbody>`, one string per row, `</tbody></table>`. */
export interface TableBlock {
	head: string;
	rows: string[];
}

export type RenderedBlock = string | TableBlock;

const TABLE_START = '<table>';
const BODY_START = '<tbody>';
const TABLE_END = '</tbody></table>\n';
const ROW_END = '</tr>\n';

/** A rendered block's HTML as one string. */
export function blockHtml(block: RenderedBlock): string {
	return typeof block === 'string' ? block : TABLE_START + block.head + BODY_START + block.rows.join('') + TABLE_END;
}

interface Block {
	raw: string;
	space: boolean;
	/** A table with rows: its header line, its delimiter line, then one line per row. */
	table: string[] | null;
}

// What a block's (or a group's) text holds, found once per text, and its conversion.
interface Entry {
	html: HtmlKind;
	/** The labels it names in brackets, normalised as Marked normalises them; found on first need. */
	labels: Set<string> | null;
	/** The link definitions it makes; found on first need. */
	links?: LinkDefinitions | null;
	out?: RenderedBlock;
	/** What `out` (and `closes`) were found with: the definitions used, and for a group its start. */
	outKey?: string;
	/** A group: whether Marked and the HTML parser end it where they began it. */
	closes?: boolean;
}

/**
 * The raw HTML in a text: none; only line breaks, word breaks, rules and pictures, which leave
 * nothing open; other HTML; or HTML that makes the whole text convert as one block.
 */
type HtmlKind = 'none' | 'void' | 'open' | 'whole';

// Raw HTML as Marked finds it, within a block or as one: a tag, a closing tag, a comment,
// a declaration or a processing instruction. Autolinks (<https://…>, <a@b.c>) are not HTML.
const RAW_HTML = /<(?![A-Za-z][A-Za-z0-9+.-]{1,31}:[^\s<>]*>|[^\s<>@]+@[^\s<>]+>)[A-Za-z!?/]/g;
// A whole tag of an element that has no content and closes nothing but a paragraph, with
// attributes as Marked reads them (so the parser ends the tag where Marked does).
const VOID_TAG = /<(?:br|wbr|hr|img)(?:\s+[A-Za-z_:][\w.:-]*(?:\s*=\s*(?:[^\s"'=<>`]+|'[^']*'|"[^"]*"))?)*\s*\/?>/iy;
// A form (the parser keeps it as the form until its end tag, even once its element is
// closed), a frame set (which replaces the body while nothing else is in it) and a document
// type (which chooses how the whole document parses).
const WHOLE_HTML = /<(?:form|frameset)[\s/>]|<!doctype/i;

function htmlKind(raw: string): HtmlKind {
	if (!raw.includes('<')) return 'none';
	if (WHOLE_HTML.test(raw)) return 'whole';
	let kind: HtmlKind = 'none';
	for (const m of raw.matchAll(RAW_HTML)) {
		VOID_TAG.lastIndex = m.index;
		if (!VOID_TAG.test(raw)) return 'open';
		kind = 'void';
	}
	return kind;
}

const BRACKETED = /\[((?:\\[\s\S]|[^[\]\\])*)\]/g;

// A label as Marked keys its link definitions.
const normalise = (label: string) => label.trim().replace(/[ \t\r\n]+/g, ' ').toLowerCase().toUpperCase().toLowerCase();

/** Characters lexed at a time; a window grows when it closes no block. */
const WINDOW = 8192;
/** Table rows converted at a time under a deadline. */
const TABLE_SLICE = 32;
/** A table whose new rows are not all converted yet. */
const LATER = 'later';

export class MarkdownBlocks {
	constructor(private readonly window = WINDOW) {}

	private entries = new Map<string, Entry>();
	/** Converted table rows (and heads), by the definitions used and the row with its table's first lines. */
	private rows = new Map<string, string>();
	private text = '';
	/** The closed blocks at the start of `text`, how much of it they cover, and their definitions. */
	private closed: Block[] = [];
	private closedLength = 0;
	private closedLinks: LinkDefinitions = Object.create(null);
	/** The blocks of `text`, from its last render: a render of the same text does not lex it again. */
	private blocks: Block[] | null | undefined;

	/** Whether the last `render` stopped at its deadline, before the last blocks of its text. */
	unfinished = false;

	/**
	 * The sanitized HTML of each top-level block of `text`, in order. With a deadline (a time of
	 * `performance.now()`), no block is converted once it has passed, but always one that shows:
	 * the blocks before the first one left are given, `unfinished` is set, and the next call goes
	 * on there.
	 */
	render(text: string, deadline = Infinity): RenderedBlock[] {
		this.unfinished = false;
		const same = text === this.text && this.blocks !== undefined;
		const grew = this.text !== '' && text.startsWith(this.text);
		if (!grew) this.rows.clear();
		const blocks = same
			? this.blocks!
			: text.includes('\r')
				? null
				: this.split(text.slice(grew ? this.closedLength : 0), grew);
		this.text = text;
		this.blocks = blocks;
		const next = new Map<string, Entry>();
		if (blocks === null || blocks.slice(grew ? this.closed.length : 0).some((b) => this.entry(b.raw, next).html === 'whole')) {
			this.closed = [];
			this.closedLength = 0;
			this.closedLinks = Object.create(null);
			return this.convert([{ raw: text, space: false, table: null }], Object.create(null), next, deadline);
		}
		this.keepClosed(blocks, grew ? this.closed.length : 0, next);
		const links: LinkDefinitions = Object.assign(Object.create(null), this.closedLinks);
		for (const b of blocks.slice(this.closed.length)) addLinks(links, this.linksOf(b.raw, next));
		return this.convert(blocks, links, next, deadline);
	}

	// The blocks of the text: the closed ones kept (when it grew), then those lexed from `tail`.
	private split(tail: string, grew: boolean): Block[] | null {
		if (grew) {
			const resumed = this.resumeTable(tail);
			if (resumed) return resumed;
		}
		const lexed = this.lexBlocks(tail);
		if (!lexed) return null;
		return [...(grew ? this.closed : []), ...lexed.map(asBlock)];
	}

	// The blocks lexed from `source`, covering it exactly: the lexer gives a last block that is
	// still open without its trailing blanks, so the last one is the rest of the text.
	private lexBlocks(source: string): { raw: string; space: boolean; token: Token }[] | null {
		const lexed = this.lex(source).map((t) => ({ raw: t.raw, space: t.type === 'space', token: t }));
		const head = lexed.slice(0, -1).map((b) => b.raw).join('');
		const last = lexed[lexed.length - 1];
		if (!last || !source.startsWith(head)) return null;
		last.raw = source.slice(head.length);
		return lexed;
	}

	// A text that grew after a table, its last block: the table's rows but its last one are
	// kept, and what follows them is lexed after the table's first two lines alone. Whether a
	// complete line is a row depends on that line only, so the table's rows are those it had
	// and the rows the lexer finds there; lexing the whole table again each time it grows
	// would cost its length every time (the table rule is slow in JavaScriptCore). Null when the
	// text did not end in such a table, or the lexer does not find the table again.
	private resumeTable(tail: string): Block[] | null {
		const previous = this.blocks;
		const table = previous?.[previous.length - 1]?.table;
		if (!previous || !table || table.length < 4) return null;
		const open = previous.slice(this.closed.length, -1);
		const before = open.map((b) => b.raw).join('');
		const kept = table.slice(0, -1).map((line) => `${line}\n`).join('');
		const lead = `${table[0]}\n${table[1]}\n`;
		if (!tail.startsWith(before + kept)) return null;
		const lexed = this.lexBlocks(lead + tail.slice(before.length + kept.length));
		const first = lexed?.[0];
		if (!lexed || !first || first.token.type !== 'table' || !first.raw.startsWith(lead)) return null;
		const raw = kept + first.raw.slice(lead.length);
		const rows = table.length - 3 + (first.token as Tokens.Table).rows.length;
		const lines = tableLinesOf(raw, rows);
		if (!lines) return null;
		return [
			...this.closed,
			...open,
			{ raw, space: false, table: lines },
			...lexed.slice(1).map(asBlock)
		];
	}

	// The tokens of `tail`, a window at a time: the blocks a window closes are kept, and the
	// next window starts after them.
	private lex(tail: string): Token[] {
		const out: Token[] = [];
		let at = 0;
		for (let size = this.window; ; ) {
			const tokens = markdownLexer().blockTokens(tail.slice(at, at + size), []);
			if (at + size >= tail.length) return out.concat(tokens);
			const cut = closedCount(tokens.map((t) => t.type === 'space'));
			if (cut === 0) {
				size *= 2;
				continue;
			}
			for (const t of tokens.slice(0, cut)) {
				out.push(t);
				at += t.raw.length;
			}
			size = this.window;
		}
	}

	// Every block before the second-to-last one that is not blank space stays as it is.
	private keepClosed(blocks: Block[], known: number, entries: Map<string, Entry>) {
		const cut = closedCount(blocks.map((b) => b.space));
		if (known === 0) {
			this.closedLength = 0;
			this.closedLinks = Object.create(null);
		}
		// Blocks closed before stay closed (lexed again, the last ones may have joined them).
		for (let i = known; i < cut; i++) {
			this.closedLength += blocks[i]!.raw.length;
			addLinks(this.closedLinks, this.linksOf(blocks[i]!.raw, entries));
		}
		this.closed = blocks.slice(0, Math.max(cut, known));
	}

	private entry(raw: string, entries: Map<string, Entry>): Entry {
		const e = entries.get(raw) ?? this.entries.get(raw) ?? { html: htmlKind(raw), labels: null };
		entries.set(raw, e);
		return e;
	}

	private linksOf(raw: string, entries: Map<string, Entry>): LinkDefinitions | null {
		const e = this.entry(raw, entries);
		if (e.links === undefined) e.links = raw.includes(']:') ? definitions(raw) : null;
		return e.links;
	}

	// The definitions a text may use (those whose label it names), and a key of them.
	private used(e: Entry, raw: string, links: LinkDefinitions, tags: string[]): { links?: LinkDefinitions; key: string } {
		if (tags.length === 0) return { key: '' };
		e.labels ??= new Set([...raw.matchAll(BRACKETED)].map((m) => normalise(m[1]!)));
		const mine = tags.filter((t) => e.labels!.has(t));
		if (mine.length === 0) return { key: '' };
		const used = Object.fromEntries(mine.map((t) => [t, links[t]!]));
		return { links: used, key: JSON.stringify(used) };
	}

	private convert(blocks: Block[], links: LinkDefinitions, entries: Map<string, Entry>, deadline: number): RenderedBlock[] {
		const tags = Object.keys(links);
		const out: RenderedBlock[] = [];
		let converted = 0;
		// Past the deadline nothing more is converted, but always one block that shows.
		const due = () => converted > 0 && performance.now() > deadline;
		// Whether the HTML before the next block has begun the document's body.
		let inBody = false;
		for (let i = 0; i < blocks.length; ) {
			const b = blocks[i]!;
			const e = this.entry(b.raw, entries);
			// Past the deadline the blocks are only kept in the cache, for the next call.
			if (this.unfinished) {
				i++;
				continue;
			}
			if (e.html === 'none' || e.html === 'void') {
				const used = this.used(e, b.raw, links, tags);
				if (e.out === undefined || e.outKey !== used.key) {
					if (due()) {
						this.unfinished = true;
						continue;
					}
					const table = b.table && this.table(b.table, used.links, used.key, deadline);
					if (table === LATER) {
						this.unfinished = true;
						continue;
					}
					// Converted as the start of a document: Marked's own HTML parses alike anywhere.
					e.out = table || sanitizeHtml(markdownHtml(b.raw, used.links).html);
					e.outKey = used.key;
					if (e.out !== '') converted++;
				}
				if (e.out !== '') {
					out.push(e.out);
					inBody = true;
				}
				i++;
				continue;
			}
			const group = this.group(blocks, i, inBody, links, tags, entries, due);
			if (!group) {
				this.unfinished = true;
				continue;
			}
			if (group.converted) converted++;
			if (group.out !== '') out.push(group.out);
			// A group that ends as it began has begun the body, or is the rest of the text.
			inBody = true;
			i += group.count;
		}
		this.entries = entries;
		return out;
	}

	// The blocks from `start` that raw HTML holds together, converted: the first group of
	// 1 to 8 blocks, then of 16, 32, ..., after which Marked and the HTML parser are where they
	// were at its start (and in the document's body), else the rest of the text. Null when the
	// deadline passed first.
	private group(
		blocks: Block[],
		start: number,
		inBody: boolean,
		links: LinkDefinitions,
		tags: string[],
		entries: Map<string, Entry>,
		due: () => boolean
	): { out: RenderedBlock; count: number; converted: boolean } | null {
		let converted = false;
		for (let n = 1; ; n = n < 8 ? n + 1 : n * 2) {
			const end = Math.min(start + n, blocks.length);
			const rest = end === blocks.length;
			const raw = n === 1 ? blocks[start]!.raw : blocks.slice(start, end).map((b) => b.raw).join('');
			const e = this.entry(raw, entries);
			const used = this.used(e, raw, links, tags);
			const key = `${inBody ? 'body' : 'start'}\n${used.key}`;
			if (e.outKey !== key) {
				e.outKey = key;
				e.out = undefined;
				e.closes = undefined;
			}
			// Whether it closes is not needed for the rest of the text (which grows at each call).
			const closes = rest || e.closes;
			if (closes === undefined || (closes && e.out === undefined)) {
				if (due()) return null;
				const { html, inLink } = markdownHtml(raw, used.links);
				if (!rest) e.closes = !inLink && endsInBody(html, inBody);
				if (rest || e.closes) {
					e.out = sanitizeHtml(html, inBody);
					converted ||= e.out !== '';
				}
			}
			if (rest || e.closes) return { out: e.out!, count: end - start, converted };
		}
	}

	// A table converted row by row: the rows not converted yet, together, as a table of the
	// header and those rows alone; null when a conversion is not shaped as expected (the block
	// is then converted whole). Under a deadline a slice of rows at a time, and LATER when the
	// deadline passes with rows left (at least one slice is converted).
	private table(
		lines: string[],
		links: LinkDefinitions | undefined,
		key: string,
		deadline: number
	): TableBlock | typeof LATER | null {
		const [header, delimiter] = lines;
		const first = `${key}\n${header}\n${delimiter}`;
		const rowLines = lines.slice(2);
		const missing = rowLines.filter((line) => !this.rows.has(`${first}\n${line}`));
		const slice = deadline === Infinity ? missing.length : TABLE_SLICE;
		for (let at = 0; at < missing.length; at += slice) {
			if (at > 0 && performance.now() > deadline) return LATER;
			const part = missing.slice(at, at + slice);
			const parts = tableParts(sanitizeHtml(markdownHtml([header, delimiter, ...part].join('\n'), links).html), part.length);
			if (!parts) return null;
			this.rows.set(first, parts.head);
			part.forEach((line, i) => this.rows.set(`${first}\n${line}`, parts.rows[i]!));
		}
		const head = this.rows.get(first);
		return head === undefined ? null : { head, rows: rowLines.map((line) => this.rows.get(`${first}\n${line}`)!) };
	}
}

// How many blocks at the start are closed: those before the second-to-last one that is not
// blank space (given whether each block is blank space).
function closedCount(space: boolean[]): number {
	let seen = 0;
	for (let i = space.length - 1; i >= 0; i--) if (!space[i] && ++seen === 2) return i;
	return 0;
}

// A lexed block, its table's lines found.
const asBlock = ({ raw, space, token }: { raw: string; space: boolean; token: Token }): Block => ({
	raw,
	space,
	table: tableLines(raw, token)
});

// A table token's lines (header, delimiter, rows) when its text is exactly those lines.
function tableLines(raw: string, token: Token): string[] | null {
	return token.type === 'table' ? tableLinesOf(raw, (token as Tokens.Table).rows.length) : null;
}

// A table's lines when its text is its header, delimiter and `rows` rows (and blank lines).
function tableLinesOf(raw: string, rows: number): string[] | null {
	if (rows === 0) return null;
	const lines = raw.split('\n');
	while (lines.length > 2 && /^[ \t]*$/.test(lines[lines.length - 1]!)) lines.pop();
	return lines.length - 2 === rows ? lines : null;
}

// A table's HTML cut into its head and its `count` rows.
function tableParts(html: string, count: number): { head: string; rows: string[] } | null {
	const body = html.indexOf(BODY_START);
	const end = html.length - TABLE_END.length;
	if (!html.startsWith(TABLE_START) || body < 0 || html.lastIndexOf(BODY_START) !== body) return null;
	if (!html.endsWith(TABLE_END) || html.indexOf('</tbody>') !== end) return null;
	// Cells hold no raw HTML but line breaks and pictures (a table with other HTML is converted
	// as a group), so a row's end is its own.
	const rows = html.slice(body + BODY_START.length, end).split(ROW_END);
	if (rows.length !== count + 1 || rows.pop() !== '' || !rows.every((r) => r.startsWith('<tr>'))) return null;
	return { head: html.slice(TABLE_START.length, body), rows: rows.map((r) => r + ROW_END) };
}

// The link definitions a block makes (in a list or a quote too).
function definitions(raw: string): LinkDefinitions | null {
	const lexer = markdownLexer();
	lexer.blockTokens(raw, []);
	return Object.keys(lexer.tokens.links).length > 0 ? { ...lexer.tokens.links } : null;
}

// The first definition of each label wins.
function addLinks(into: LinkDefinitions, links: LinkDefinitions | null) {
	if (!links) return;
	for (const [tag, link] of Object.entries(links)) if (!(tag in into)) into[tag] = link;
}
