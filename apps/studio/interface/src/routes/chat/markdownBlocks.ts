// A growing reply rendered block by block. The Markdown is split into its top-level blocks
// (Marked's lexer, same dialect as `renderMarkdown`), and each block is converted and
// sanitized on its own, through `renderMarkdown`; the blocks put together are the whole
// content converted. A block already converted is taken from the cache, and when the text
// only grew, the blocks that can no longer change are not lexed again: a block is closed once
// two more blocks follow it, so only the text from the last two blocks on is lexed. Each new
// text thus costs the lexing and conversion of its last blocks, and the view re-inserts only
// the blocks that changed.
//
// Two things reach across blocks: reference-style link definitions, and raw HTML (an element
// left open in one block takes in the next ones when the whole is parsed). A text that has
// either is converted whole, as one block.

import { Lexer, walkTokens, type TokensList } from 'marked';
import { renderMarkdown } from '$lib/markdown';

interface Block {
	raw: string;
	space: boolean;
}

export class MarkdownBlocks {
	private cache = new Map<string, string>();
	private text = '';
	/** The closed blocks at the start of `text`, and how much of it they cover. */
	private closed: Block[] = [];
	private closedLength = 0;

	/** The sanitized HTML of each top-level block of `text`, in order. */
	render(text: string): string[] {
		const grew = this.text !== '' && text.startsWith(this.text);
		const from = grew ? this.closedLength : 0;
		const tail = text.slice(from);
		const tokens = Lexer.lex(tail, { gfm: true });
		let blocks: Block[] | null = null;
		if (!reachesAcross(tokens)) {
			const lexed = tokens.map((t) => ({ raw: t.raw, space: t.type === 'space' }));
			// The blocks must cover the text exactly. The lexer gives a last block that is still
			// open without its trailing blanks, so the last one is the rest of the text.
			const head = lexed.slice(0, -1).map((b) => b.raw).join('');
			const last = lexed[lexed.length - 1];
			if (last && tail.startsWith(head)) {
				last.raw = tail.slice(head.length);
				blocks = [...(grew ? this.closed : []), ...lexed];
			}
		}
		this.text = text;
		if (blocks === null) {
			this.closed = [];
			this.closedLength = 0;
			return this.convert([text]);
		}
		this.keepClosed(blocks);
		return this.convert(blocks.map((b) => b.raw));
	}

	// Every block before the second-to-last one that is not blank space stays as it is.
	private keepClosed(blocks: Block[]) {
		let seen = 0;
		let cut = 0;
		for (let i = blocks.length - 1; i >= 0; i--) {
			if (!blocks[i]!.space && ++seen === 2) {
				cut = i;
				break;
			}
		}
		this.closed = blocks.slice(0, cut);
		this.closedLength = this.closed.reduce((n, b) => n + b.raw.length, 0);
	}

	private convert(raws: string[]): string[] {
		const next = new Map<string, string>();
		const out: string[] = [];
		for (const raw of raws) {
			const html = next.get(raw) ?? this.cache.get(raw) ?? renderMarkdown(raw);
			next.set(raw, html);
			if (html !== '') out.push(html);
		}
		this.cache = next;
		return out;
	}
}

function reachesAcross(tokens: TokensList): boolean {
	if (Object.keys(tokens.links).length > 0) return true;
	let html = false;
	walkTokens(tokens, (t) => {
		if (t.type === 'html') html = true;
	});
	return html;
}
