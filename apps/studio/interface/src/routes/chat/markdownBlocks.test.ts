import { Lexer } from 'marked';
import { describe, expect, it, vi } from 'vitest';
import * as markdown from '$lib/markdown';
import { MarkdownBlocks } from './markdownBlocks';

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
	['nested lists and numbered items', '1. one\n   - a\n   - b\n2. two\n\n   still two\n3) three']
];

describe('MarkdownBlocks', () => {
	it.each(SAMPLES)('%s: the blocks together are the whole content converted', (_, text) => {
		expect(new MarkdownBlocks().render(text).join('')).toBe(markdown.renderMarkdown(text));
	});

	it.each([1, 3, 7])('every prefix of a growing reply, %i characters at a time, renders as its whole conversion', (step) => {
		// Without the samples that are converted whole, then with all of them at the end.
		const across = (t: string) => t.includes('[d]:') || t.includes('<');
		const text = [...SAMPLES.filter(([, t]) => !across(t)), ...SAMPLES.filter(([, t]) => across(t))]
			.map(([, t]) => t)
			.join('\n\n');
		const blocks = new MarkdownBlocks();
		for (let end = 1; end <= text.length; end += step) {
			const prefix = text.slice(0, end);
			expect(blocks.render(prefix).join(''), JSON.stringify(prefix)).toBe(markdown.renderMarkdown(prefix));
		}
	});

	it('a reply that grows inside a list item is never converted whole', () => {
		const convert = vi.spyOn(markdown, 'renderMarkdown');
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
		expect(blocks.render('# Two\n\nother').join('')).toBe(markdown.renderMarkdown('# Two\n\nother'));
	});

	it('converts only the blocks that changed, and lexes only the last ones', () => {
		const convert = vi.spyOn(markdown, 'renderMarkdown');
		const lex = vi.spyOn(Lexer, 'lex');
		const blocks = new MarkdownBlocks();
		blocks.render('# A\n\nfirst para\n\nsecond');
		convert.mockClear();
		lex.mockClear();
		blocks.render('# A\n\nfirst para\n\nsecond grows');
		expect(convert.mock.calls).toEqual([['second grows']]);
		// The lexing of the last two blocks, and that of the one conversion.
		expect(lex.mock.calls.map(([src]) => src)).toEqual(['first para\n\nsecond grows', 'second grows']);
		convert.mockRestore();
		lex.mockRestore();
	});
});
