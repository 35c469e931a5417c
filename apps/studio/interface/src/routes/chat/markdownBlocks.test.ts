import { Lexer, type Token } from 'marked';
import { describe, expect, it, vi } from 'vitest';
import * as markdown from '$lib/markdown';
import { blockHtml, MarkdownBlocks, renderMessage } from './markdownBlocks';

const whole = (blocks: MarkdownBlocks, text: string) => blocks.render(text).map(blockHtml).join('');

// The Markdown texts converted: a conversion lexes its whole text once (the blocks are split
// with the block lexer alone).
const conversions = () => vi.spyOn(Lexer.prototype, 'lex');

const SAMPLES: [string, string][] = [
	['headings, lists and code', '# Title\n\nSome **bold** text\nover two lines.\n\n- one\n- two\n  - nested\n\n1. first\n2. second\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\nAfter.'],
	['a list right after a paragraph', 'Intro:\n- a\n- b\nOutro'],
	['a table and a quote', '| a | b |\n| - | - |\n| 1 | 2 |\n\n> quoted\n> still\n\n---\n\nend'],
	['a setext heading and a loose list', 'Title\n=====\n\n- a\n\n- b\n\ntext'],
	['raw HTML, hostile', '<div onclick="x()">\n\n**in**\n\n</div>\n\n<img src=x onerror=alert(1)>\n\n[a](javascript:alert(1))'],
	['a reference link', 'See [the docs][d].\n\n[d]: https://example.org/docs'],
	['an open code fence (mid-stream)', 'Text\n\n```python\ndef f():\n    return 1\n'],
	['bare web addresses and task lists', 'Go to https://example.org now.\n\n- [x] done\n- [ ] todo'],
	['trailing blanks', 'para\n\n\n\n'],
	['a list continued after a blank line', '- item\n\n  more of the item\n\n      indented code in it\n\n- next\n\nafter'],
	['a paragraph becoming a table and a heading', 'a | b\n--- | ---\n1 | 2\n\nHeading\n---\n\n* * *\n\n    code\n    block'],
	['nested lists and numbered items', '1. one\n   - a\n   - b\n2. two\n\n   still two\n3) three'],
	['a table with alignment, short and long rows', '| name | bpm | key |\n|:--|--:|:-:|\n| **intro** | 90 | `Am` |\n| verse | 92\n| a | b | c | d |\n\nafter'],
	['a table with escaped pipes, links and empty cells', 'x | y\n-- | --\n`a \\| b` | [site](https://example.org)\n | \n\\| | ![p](data:image/png;base64,AA==)'],
	['a table that ends at a heading, and one indented', '|a|\n|-|\n|1|\n# H\n\n   | b |\n   | - |\n   | 2 |'],
	['a table whose cells hold hostile links', '| l |\n| - |\n| [x](javascript:alert(1)) |\n| <https://example.org> |'],
	['a reference link defined after its use', 'See [the docs][D] and [d].\n\n- [Item][d]\n\n[d]: https://example.org/docs "Docs"'],
	['a reference link defined twice, in a quote and a list', '> [q]: https://one.example\n\n- [q]: https://two.example\n\n[Q] and [q][] and [x][q]'],
	['a reference in a table and a label that spans lines', '| a |\n| - |\n| [t] |\n\n[Long\n  Label]\n\n[t]: https://t.example\n[long label]: https://l.example']
];

// Raw HTML: blocks of it, inline in paragraphs and table cells, elements and formatting left
// open across blocks, comments, and what the HTML parser keeps open longer (raw text, an
// attribute, a link tag that keeps Marked from linking web addresses, head elements).
const HTML_SAMPLES: [string, string][] = [
	['line breaks in paragraphs and table cells', 'One<br>two<br/>three <br /> four\n\n| part | notes |\n| - | - |\n| verse | soft<br>then loud |\n| chorus | <br/> |\n| bridge | a<br />b <img src="data:image/png;base64,AA==" alt="x"> |\n\n<hr>\n\nafter'],
	['an HTML block and inline tags', '<details>\n<summary>Mix notes</summary>\n\nThe **kick** sits low.\n\n</details>\n\nPress <kbd>Ctrl</kbd>+<kbd>S</kbd>, x<sup>2</sup> and <span title="a > b">c</span>.'],
	['an element opened in one block and closed in a later one', '<div>\n\ntext\n\n</div>\n\nafter\n\n<div align="center">\n\n- one\n- two\n\n</div>'],
	['comments', '<!-- a note -->\n\ntext <!-- inline --> more\n\n<!--\n\nhidden **text**\n\n-->\n\nshown'],
	['formatting left open across paragraphs', 'Start <b>bold\n\nstill bold\n\nend</b> plain\n\n<i>open\n\n# Heading\n\nplain'],
	['a link tag left open over web addresses', 'See <a href="https://example.org">the site\n\nwww.example.com and https://example.org\n\nnow</a> https://example.org/after'],
	['a link tag closed by an HTML block', 'Go <a href="https://example.org">there\n\n</a>\n\nhttps://example.org/after'],
	['head elements after the start', 'Intro\n\n<template>\n<b>kept</b>\n</template>\n\n<title>Song</title>\n\n<meta name="x">\n\nend'],
	['a paragraph and raw text left open', '<p>open\n\nnext paragraph\n\n<textarea>\n\n**kept as text**\n\n</textarea>\n\n<pre>\nraw <b>x</b>\n\n</pre>\n\nafter'],
	['an attribute left open, and head elements after the start', 'Intro\n\n<div title="a\n\n# heading\n\n">\n\n<title>Song</title>\n\n<style>p { color: red }</style>\n\n<meta name="x">\n\nend'],
	['tables of raw HTML and other HTML in cells', '<table>\n<tr><td>\n\n**cell**\n\n</td></tr>\n</table>\n\n| a | b |\n| - | - |\n| <b>bold | <a href="https://x.example">x</a> |\n| <em>c</em> | d |\n\nafter'],
	['a document that begins with head elements', '<!-- intro -->\n<meta charset="utf-8">\n\n<template>\n<b>T</b>\n</template>\n\n# Title\n\ntext'],
	['a form, which converts whole', 'Form:\n\n<div><form>\n\n</div>\n\n<p>a<form>b</p>\n\nend']
];

describe('MarkdownBlocks', () => {
	it.each([...SAMPLES, ...HTML_SAMPLES])('%s: the blocks together are the whole content converted', (_, text) => {
		expect(whole(new MarkdownBlocks(), text)).toBe(markdown.renderMarkdown(text));
	});

	// The samples in a few replies (the cost grows with the square of a reply's length).
	const TABLES = SAMPLES.findIndex(([name]) => name.startsWith('a table with alignment'));
	const FIRST = SAMPLES.slice(0, TABLES);
	const LATER = SAMPLES.slice(TABLES);
	const HTML_FIRST = HTML_SAMPLES.slice(0, 7);
	const HTML_LATER = HTML_SAMPLES.slice(7);
	it.each([
		[1, 'the first samples', FIRST],
		[3, 'the first samples', FIRST],
		[7, 'the first samples', FIRST],
		[1, 'tables and references', LATER],
		[3, 'tables and references', LATER],
		[1, 'raw HTML', HTML_FIRST],
		[3, 'raw HTML', HTML_FIRST],
		[1, 'more raw HTML', HTML_LATER],
		[3, 'more raw HTML', HTML_LATER]
	])('every prefix of a growing reply, %i characters at a time, renders as its whole conversion (%s)', (step, _, samples) => {
		const text = samples.map(([, t]) => t).join('\n\n');
		const blocks = new MarkdownBlocks();
		for (let end = 1; end <= text.length; end += step) {
			const prefix = text.slice(0, end);
			expect(whole(blocks, prefix), JSON.stringify(prefix)).toBe(markdown.renderMarkdown(prefix));
		}
		// Hundreds of whole conversions: seconds on an idle machine, far more on a loaded one.
	}, 180_000);

	it.each([16, 64, 300])('a text lexed %i characters at a time renders as its whole conversion', (window) => {
		const text = [...SAMPLES, ...HTML_SAMPLES].map(([, t]) => t).join('\n\n');
		for (const sample of [...SAMPLES.map(([, t]) => t), ...HTML_SAMPLES.map(([, t]) => t), text]) {
			expect(whole(new MarkdownBlocks(window), sample), JSON.stringify(sample)).toBe(markdown.renderMarkdown(sample));
		}
	});

	it('a long text is lexed a window at a time, never whole', () => {
		const paragraph = (i: number) => `Part ${i}: the **hook** on a *minor* chord, \`${90 + i} BPM\`. ${'The verse keeps the kick. '.repeat(8)}`;
		const text = Array.from({ length: 200 }, (_, i) => (i % 25 === 3 ? '- a list\n- of two\n\n| a |\n| - |\n| 1 |' : paragraph(i))).join('\n\n');
		// The lengths the blocks' lexer is given (conversions lex each block again, apart).
		const lexed: number[] = [];
		const own = markdown.markdownLexer;
		const lexer = vi.spyOn(markdown, 'markdownLexer').mockImplementation(() => {
			const l = own();
			const blockTokens = l.blockTokens.bind(l);
			l.blockTokens = ((src: string, tokens: Token[]) => (lexed.push(src.length), blockTokens(src, tokens))) as typeof l.blockTokens;
			return l;
		});
		expect(whole(new MarkdownBlocks(4096), text)).toBe(markdown.renderMarkdown(text));
		expect(lexed.length).toBeGreaterThan(text.length / 4096);
		expect(Math.max(...lexed)).toBeLessThanOrEqual(4096);
		// Each window starts at the blocks the last one left open: the text is lexed about once.
		expect(lexed.reduce((a, b) => a + b, 0)).toBeLessThan(text.length * 1.5);
		lexer.mockRestore();
	});

	it('past its deadline a render converts one block, and the next renders go on from there', () => {
		// With raw HTML in groups, but none that makes the text convert whole.
		const text = [...SAMPLES, ...HTML_SAMPLES.filter(([name]) => !name.startsWith('a form'))].map(([, t]) => t).join('\n\n');
		const blocks = new MarkdownBlocks();
		const convert = conversions();
		let shown = 0;
		let out = blocks.render(text, performance.now() - 1);
		expect([out.length, blocks.unfinished]).toEqual([1, true]);
		for (let renders = 1; blocks.unfinished; renders++) {
			expect(out.length).toBeGreaterThan(shown);
			shown = out.length;
			expect(renders).toBeLessThan(200);
			out = blocks.render(text, performance.now() - 1);
		}
		expect(out.map(blockHtml).join('')).toBe(markdown.renderMarkdown(text));
		// No block was converted twice.
		const sources = convert.mock.calls.map(([src]) => src).slice(0, -1);
		expect(new Set(sources).size).toBe(sources.length);
		convert.mockRestore();
	});

	it('past its deadline a long table is converted a slice of rows at a time, and given only whole', () => {
		const rows = Array.from({ length: 150 }, (_, n) => `| ${n} | take *${n}* |`);
		const text = `Rows:\n\n| n | name |\n| - | - |\n${rows.join('\n')}\n\nAfter.`;
		const blocks = new MarkdownBlocks();
		const convert = conversions();
		const outs: string[] = [];
		do outs.push(blocks.render(text, performance.now() - 1).map(blockHtml).join(''));
		while (blocks.unfinished && outs.length < 10);
		// The paragraph alone until every row is converted, then the table, then the rest.
		expect(outs.slice(0, 5)).toEqual(Array(5).fill(markdown.renderMarkdown('Rows:')));
		expect(outs.slice(5)).toEqual([markdown.renderMarkdown(text.slice(0, text.indexOf('\n\nAfter'))), markdown.renderMarkdown(text)]);
		// Each row was converted once: 32 at a time, with the table's first two lines.
		const tables = convert.mock.calls.map(([src]) => src.split('\n')).filter((lines) => lines[0] === '| n | name |');
		expect(tables.map((lines) => lines.length - 2)).toEqual([32, 32, 32, 32, 22]);
		convert.mockRestore();
	});

	it('a render of the text it rendered last does not lex it again', () => {
		const blocks = new MarkdownBlocks();
		const text = 'Rows:\n\n| n |\n| - |\n| 1 |\n| 2 |';
		const expected = markdown.renderMarkdown(text);
		blocks.render(text);
		const lex = vi.spyOn(Lexer.prototype, 'blockTokens');
		const again = whole(blocks, text);
		expect(lex).not.toHaveBeenCalled();
		expect(again).toBe(expected);
		lex.mockRestore();
	});

	it('a reply that grows inside a list item is never converted whole', () => {
		const convert = conversions();
		const blocks = new MarkdownBlocks();
		const text = '# Plan\n\nIntro text.\n\n- kick on one\n- snare with a short plate reverb\n  - ghost notes\n\nend';
		for (let end = 1; end <= text.length; end++) {
			convert.mockClear();
			blocks.render(text.slice(0, end));
			// Once the heading is closed, it is never part of a conversion again.
			if (end > '# Plan\n\nIntro text.\n\n-'.length) expect(convert.mock.calls.flat().join('')).not.toContain('# Plan');
		}
		convert.mockRestore();
	});

	it('a text that does not continue the previous one is lexed afresh', () => {
		const blocks = new MarkdownBlocks();
		blocks.render('# One\n\nfirst\n\nsecond\n\nthird');
		expect(whole(blocks, '# Two\n\nother')).toBe(markdown.renderMarkdown('# Two\n\nother'));
	});

	it('converts only the blocks that changed, and lexes only the last ones', () => {
		const convert = conversions();
		const lex = vi.spyOn(Lexer.prototype, 'blockTokens');
		const blocks = new MarkdownBlocks();
		blocks.render('# A\n\nfirst para\n\nsecond');
		convert.mockClear();
		lex.mockClear();
		blocks.render('# A\n\nfirst para\n\nsecond grows');
		expect(convert.mock.calls.map(([src]) => src)).toEqual(['second grows']);
		// The lexing of the last two blocks, and that of the one conversion.
		expect(lex.mock.calls.map(([src]) => src)).toEqual(['first para\n\nsecond grows', 'second grows']);
		convert.mockRestore();
		lex.mockRestore();
	});

	it.each([
		['', (n: number) => `row *${n}* |\n`],
		[' with line breaks in its cells', (n: number) => `row<br>*${n}*<br/>take ${n} |\n`]
	])('a growing table%s converts only its new and changed rows, and stays one table', (_, cell) => {
		const convert = conversions();
		const blocks = new MarkdownBlocks();
		let text = 'Rows:\n\n| n | name |\n| - | - |\n';
		for (let n = 1; n <= 40; n++) {
			for (const part of [`| ${n} | `, cell(n)]) {
				text += part;
				const expected = markdown.renderMarkdown(text);
				convert.mockClear();
				const out = blocks.render(text);
				expect(out.map(blockHtml).join('')).toBe(expected);
				const table = out[out.length - 1]!;
				expect(typeof table === 'string' ? 'a string' : table.rows.length).toBe(n);
				// Then only the row being written, with the table's first two lines.
				const row = text.split('\n').filter(Boolean).at(-1);
				if (n > 1) expect(convert.mock.calls.map(([src]) => src)).toEqual([`| n | name |\n| - | - |\n${row}`]);
			}
		}
		convert.mockRestore();
	});

	it('a table that grows is lexed again from its last row, not whole', () => {
		const blocks = new MarkdownBlocks();
		let text = 'Intro\n| n | name |\n| :- | -: |\n';
		const lex = vi.spyOn(Lexer.prototype, 'blockTokens');
		for (let n = 1; n <= 200; n++) {
			for (const part of [`| ${n} | take`, ` *${n}* |\n`]) {
				text += part;
				lex.mockClear();
				const out = blocks.render(text).map(blockHtml).join('');
				// The blocks' own lexing (before the conversion of the new row) is of a few rows.
				expect(lex.mock.calls[0]![0].length).toBeLessThan(100);
				if (n % 40 === 0) expect(out).toBe(markdown.renderMarkdown(text));
			}
		}
		// A heading ends the table, and a list item after a blank line.
		for (const part of ['# Done', '\n\n- a', '\n| 9 |']) {
			text += part;
			expect(whole(blocks, text), JSON.stringify(text.slice(-40))).toBe(markdown.renderMarkdown(text));
		}
		lex.mockRestore();
	}, 60_000);

	it('raw HTML is converted with the blocks up to where its element closes, and no block around it again', () => {
		const convert = conversions();
		const blocks = new MarkdownBlocks();
		const parts = ['Intro with a<br>break.', '\n\n<div align="center">', '\n\n**Mix** notes', '\n\n</div>', '\n\nAfter', ' the div.', '\n\nLast.'];
		const sources: string[][] = [];
		let text = '';
		for (const part of parts) {
			text += part;
			const expected = markdown.renderMarkdown(text);
			convert.mockClear();
			expect(whole(blocks, text)).toBe(expected);
			sources.push(convert.mock.calls.map(([src]) => src));
		}
		// The paragraph before it once; the element and the blocks in it together; then the
		// paragraphs after it alone.
		expect(sources.flat().filter((src) => src.includes('Intro'))).toEqual(['Intro with a<br>break.']);
		expect(sources[3]).toContain('<div align="center">\n\n**Mix** notes\n\n</div>');
		expect(sources.slice(5)).toEqual([['After the div.'], ['Last.']]);
		convert.mockRestore();
	});

	it('an element left open over many blocks is tried with 1 to 8 of them, then 16, 32, ...', () => {
		const text = `<div>\n\n${Array.from({ length: 40 }, (_, i) => `Paragraph ${i}.`).join('\n\n')}\n\n</div>\n\nAfter.`;
		const expected = markdown.renderMarkdown(text);
		const convert = conversions();
		expect(whole(new MarkdownBlocks(), text)).toBe(expected);
		// The blocks: the div, a blank line and a paragraph 40 times, a blank line and the div's
		// end, a blank line and the last paragraph. No group of 1 to 8, 16, 32 or 64 of them
		// closes; 128 is more than the rest of the text.
		const tried = convert.mock.calls.map(([src]) => src).filter((src) => src.startsWith('<div>'));
		expect(tried.map((src) => src.split('\n\n').length)).toEqual([1, 2, 2, 3, 3, 4, 4, 5, 9, 17, 33, 43]);
		convert.mockRestore();
	});

	it('a link definition that arrives converts again only the blocks that name its label', () => {
		const convert = vi.spyOn(markdown, 'markdownHtml');
		const blocks = new MarkdownBlocks();
		const paragraphs = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} about [the mix] and [x]y.`);
		paragraphs[12] = 'The [manual][Docs] says so.';
		let text = paragraphs.join('\n\n') + '\n\n';
		blocks.render(text);
		text += '[docs]: https://example.org/manual\n\nEnd.';
		const expected = markdown.renderMarkdown(text);
		convert.mockClear();
		expect(whole(blocks, text)).toBe(expected);
		expect(convert.mock.calls.map(([src]) => src).sort()).toEqual(['End.', 'The [manual][Docs] says so.', '[docs]: https://example.org/manual'].sort());
		expect(convert.mock.calls.find(([src]) => src.startsWith('The'))![1]).toEqual({ docs: { href: 'https://example.org/manual', title: undefined } });
		convert.mockRestore();
	});

	it('a message shown again, in a new view, is taken as it was converted', () => {
		const convert = conversions();
		const text = 'Part 1 of the plan: a **warm** pad.\n\n- verse\n- chorus\n\n| a | b |\n| - | - |\n| 1 | 2 |';
		const first = renderMessage(text, new MarkdownBlocks());
		expect(first.map(blockHtml).join('')).toBe(markdown.renderMarkdown(text));
		convert.mockClear();
		// The page left and opened again: new views, the same texts.
		expect(renderMessage(text, new MarkdownBlocks())).toBe(first);
		expect(convert).not.toHaveBeenCalled();
		// Another text is converted.
		expect(renderMessage(`${text} more`, new MarkdownBlocks()).map(blockHtml).join('')).toBe(markdown.renderMarkdown(`${text} more`));
		expect(convert).toHaveBeenCalled();
		convert.mockRestore();
	});
});
