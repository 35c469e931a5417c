import DOMPurify from 'dompurify';
import { describe, expect, it } from 'vitest';
import { Lexer } from 'marked';
import { endsInBody, markdownLexer, renderMarkdown } from './markdown';
// Mail addresses with fields outside the allowed ones, however spelled, and ordinary ones;
// shared with the desktop's open rule test.
import mailtoSpellings from '../../../../../tests/shell/mailto_spellings.json';

// The rendered HTML as a tree, for looking at what survived.
function render(text: string): HTMLElement {
	const root = document.createElement('div');
	root.innerHTML = renderMarkdown(text);
	return root;
}

const FORBIDDEN_ELEMENTS =
	'script, style, form, input, button, textarea, select, iframe, frame, object, embed, svg, math, ' +
	'audio, video, source, picture, link, meta, base';

// What every rendering must hold, whatever went in.
function expectSafe(root: HTMLElement) {
	expect(root.querySelector(FORBIDDEN_ELEMENTS)?.outerHTML ?? null).toBeNull();
	for (const el of root.querySelectorAll('*')) {
		for (const attr of el.attributes) {
			expect(attr.name, el.outerHTML).not.toMatch(/^on/i);
			expect(['style', 'srcset', 'background', 'id', 'action', 'formaction']).not.toContain(attr.name);
			if (attr.name === 'class') expect(el.tagName + ' ' + attr.value).toMatch(/^CODE language-/);
		}
	}
	for (const link of root.querySelectorAll('[href]')) {
		const url = new URL(link.getAttribute('href')!);
		expect(url.protocol).toMatch(/^(https?|mailto|tel):$/);
		if (url.protocol === 'mailto:') {
			const names = url.search.slice(1).split('&').filter(Boolean).map((field) => field.split('=', 1)[0] ?? '');
			expect(names.map((name) => decodeURIComponent(name).toLowerCase().replace(/^(amp;)+/, ''))).toEqual(
				names.map(() => expect.stringMatching(/^(to|cc|bcc|subject|body|in-reply-to)$/))
			);
		}
		expect(link.getAttribute('target')).toBe('_blank');
		expect(link.getAttribute('rel')).toBe('noopener noreferrer');
	}
	for (const link of root.querySelectorAll('a:not([href]), area:not([href])')) {
		expect(link.hasAttribute('target') || link.hasAttribute('rel')).toBe(false);
	}
	for (const img of root.querySelectorAll('img')) {
		const src = img.getAttribute('src') ?? '';
		if (!src.startsWith('data:image/')) expect(new URL(src, location.href).origin).toBe(location.origin);
	}
}

describe('renderMarkdown with hostile input', () => {
	// [what, input, a text that must still be there (or null)]
	const cases: [string, string, string | null][] = [
		['script tag', 'before <script>alert(1)</script> after', 'after'],
		['script in raw block HTML', '<div>\n<script>alert(1)</script>\n</div>\n\ntext', 'text'],
		['onerror on an image', '<img src="x.png" onerror="alert(1)">', null],
		['event handler on a link', '<a href="https://ok.example/" onclick="alert(1)">ok</a>', 'ok'],
		['event handler on markup', '<b onmouseover="alert(1)">bold</b>', 'bold'],
		['javascript: link', '[click](javascript:alert(1))', 'click'],
		['mixed-case javascript: link', '[click](JaVaScRiPt:alert(1))', 'click'],
		['entity-encoded javascript: link', '[click](&#106;avascript&#58;alert(1))', 'click'],
		['entity-encoded raw link', '<a href="&#x6A;avascript&#x3A;alert(1)">click</a>', 'click'],
		['tab inside the scheme', '<a href="java&#x09;script:alert(1)">click</a>', 'click'],
		['blank and control characters before the scheme', '<a href=" &#x01;javascript:alert(1)">click</a>', 'click'],
		['data: link', '[click](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)', 'click'],
		['vbscript: link', '[click](vbscript:msgbox(1))', 'click'],
		['upper-case VBScript: link', '<a href="VBSCRIPT:msgbox(1)">click</a>', 'click'],
		['file: link', '[click](file:///etc/passwd)', 'click'],
		['link into the application', '[click](plovex://localhost/settings)', 'click'],
		['relative link', '[click](/settings)', 'click'],
		['javascript: autolink', '<javascript:alert(1)>', 'javascript:alert(1)'],
		['image map area', '<map name="m"><area href="javascript:alert(1)" shape="rect" coords="0,0,9,9"></map>', null],
		['style attribute', '<p style="position:fixed;inset:0">cover</p>', 'cover'],
		['style element', '<style>body{display:none}</style>text', 'text'],
		['page classes', '<div class="fixed inset-0 z-50">cover</div>', 'cover'],
		['id that shadows a global', '<a id="__PLOVEX__">x</a>', 'x'],
		['form with fields', '<form action="https://evil.example/"><input name="a"><textarea></textarea><button formaction="https://evil.example/">go</button></form>', null],
		['select box', '<select><option>one</option></select>', null],
		['iframe', '<iframe src="https://evil.example/"></iframe>after', 'after'],
		['object and embed', '<object data="https://evil.example/x.swf"></object><embed src="https://evil.example/x.swf">after', 'after'],
		['remote Markdown image', '![tracker](https://evil.example/pixel.png) after', 'after'],
		['remote raw image', '<img src="https://evil.example/pixel.png">', null],
		['protocol-relative image', '<img src="//evil.example/pixel.png">', null],
		['backslash image', '<img src="\\\\evil.example\\pixel.png">', null],
		['image with remote srcset', '<img src="x.png" srcset="https://evil.example/big.png 2x">', null],
		['remote table background', '<table background="https://evil.example/bg.png"><tr><td>cell</td></tr></table>', 'cell'],
		['remote video and audio', '<video src="https://evil.example/v.mp4" poster="https://evil.example/p.png"></video><audio src="https://evil.example/a.mp3"></audio>after', 'after'],
		['svg with script', '<svg><script>alert(1)</script><circle r="5"/></svg>after', 'after'],
		['svg onload', '<svg onload="alert(1)"></svg>after', 'after'],
		['svg link', '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>after', 'after'],
		['mutation through math and style', '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>', null],
		['meta refresh and base', '<meta http-equiv="refresh" content="0;url=https://evil.example/"><base href="https://evil.example/">text', 'text'],
		['stylesheet link', '<link rel="stylesheet" href="https://evil.example/x.css">text', 'text'],
		['target and rel of the input replaced', '<a href="https://ok.example/" target="_self" rel="opener">ok</a>', 'ok'],
		['mailto: in upper case that attaches a file', '<a href="MAILTO:a@b.c?ATTACH=/etc/passwd">mail</a>', 'mail']
	];

	it.each(cases)('%s', (_what, input, kept) => {
		const root = render(input);
		expectSafe(root);
		if (kept !== null) expect(root.textContent).toContain(kept);
	});

	// Each address of the shared table, written so that the link's address is exactly it: as a
	// Markdown link, as an autolink (whose text is the address) and as raw HTML, its ampersands
	// as the entities `&amp;` and `&#38;`.
	describe.each(mailtoSpellings.addresses)('the mailto: address $address', ({ address, opens }) => {
		const forms: [string, string, string][] = [
			['Markdown link', `[mail](${address.replaceAll('&', '&amp;')})`, 'mail'],
			['autolink', `<${address}>`, address],
			['raw link', `<a href="${address.replaceAll('&', '&amp;')}">mail</a>`, 'mail'],
			['raw link with numeric entities', `<a href="${address.replaceAll('&', '&#38;')}">mail</a>`, 'mail']
		];
		it.each(forms)(opens ? 'stays a link as a %s' : 'loses its address as a %s', (_form, input, text) => {
			const root = render(input);
			const link = root.querySelector('a');
			expect(link?.textContent).toBe(text);
			expect(link?.getAttribute('href') ?? null).toBe(opens ? address : null);
			if (!opens) expectSafe(root);
		});
	});

	// The spellings put together from the shared table's parts, as the desktop's open rule test
	// puts them together: each stays a link exactly when every one of its parts opens, and then
	// reaches the window as written (the browser's own form of the address, which the window
	// hands to the open rule).
	it('keeps a generated mail spelling as a link exactly when each of its parts opens', () => {
		const { addressParts, fields } = mailtoSpellings.generated;
		const spellings: [string, boolean][] = [];
		for (const a of addressParts) {
			spellings.push([`mailto:${a.part}`, a.opens]);
			for (const f of fields) spellings.push([`mailto:${a.part}?${f.part}`, a.opens && f.opens]);
		}
		const first = addressParts[0]!;
		for (const f of fields) {
			for (const g of fields) spellings.push([`mailto:${first.part}?${f.part}&${g.part}`, first.opens && f.opens && g.opens]);
		}
		expect(spellings.length).toBeGreaterThan(1000);
		const differing: string[] = [];
		for (const [address, opens] of spellings) {
			const written = address.replaceAll('&', '&amp;');
			for (const input of [`[mail](${written})`, `<a href="${written}">mail</a>`]) {
				const href = render(input).querySelector('a')?.getAttribute('href') ?? null;
				if (href !== (opens ? address : null)) differing.push(`${input}: ${href ?? 'no link'}`);
			}
			if (opens && new URL(address).href !== address) differing.push(`${address} reaches the window as ${new URL(address).href}`);
		}
		expect(differing).toEqual([]);
		const opened = spellings.filter(([, opens]) => opens).length;
		expect(opened).toBeGreaterThan(100); // the parts reach both answers
		expect(opened).toBeLessThan(spellings.length - 100);
	}, 60_000); // some 3,000 renderings

	it('finds an ampersand under percent escapes nested 30,000 deep in a mail address', () => {
		// "%25%25...2526" is one "&" once decoded as often as escapes keep forming.
		const nested = 'mailto:a@b.c?body=x' + '%25'.repeat(30_000);
		expect(render(`[ok](${nested}41) [bad](${nested}26attach=/etc/passwd)`).innerHTML).toBe(
			`<p><a href="${nested}41" target="_blank" rel="noopener noreferrer">ok</a> <a>bad</a></p>\n`
		);
	});

	it('keeps the text of a link that lost its address', () => {
		const root = render('see [the docs](javascript:alert(1)) now');
		expect(root.querySelector('a')?.hasAttribute('href')).toBe(false);
		expect(root.textContent).toBe('see the docs now\n');
	});

	it('drops only the remote image, not what follows it', () => {
		const root = render('![a](https://evil.example/a.png) middle ![b](https://evil.example/b.png) end');
		expect(root.querySelectorAll('img')).toHaveLength(0);
		expect(root.textContent).toContain('middle');
		expect(root.textContent).toContain('end');
	});
});

describe('renderMarkdown with ordinary Markdown', () => {
	it('renders emphasis, strike-through and inline code with its text escaped', () => {
		const root = render('*em* **strong** ~~gone~~ `a <b> & c`');
		expect(root.querySelector('em')?.textContent).toBe('em');
		expect(root.querySelector('strong')?.textContent).toBe('strong');
		expect(root.querySelector('del')?.textContent).toBe('gone');
		expect(root.querySelector('code')?.textContent).toBe('a <b> & c');
	});

	it('renders a fenced code block with its language', () => {
		const root = render('```python\nif a < b:\n    print("<x>")\n```');
		const code = root.querySelector('pre > code');
		expect(code?.className).toBe('language-python');
		expect(code?.textContent).toBe('if a < b:\n    print("<x>")\n');
	});

	it('renders headings, lists and quotes', () => {
		const root = render('## Mix\n\n- one\n- two\n\n1. first\n2. second\n\n> quoted');
		expect(root.querySelector('h2')?.textContent).toBe('Mix');
		expect([...root.querySelectorAll('ul > li')].map((li) => li.textContent)).toEqual(['one', 'two']);
		expect([...root.querySelectorAll('ol > li')].map((li) => li.textContent)).toEqual(['first', 'second']);
		expect(root.querySelector('blockquote')?.textContent?.trim()).toBe('quoted');
	});

	it.each([
		['[site](https://example.com/a?b=1&c=2)', 'https://example.com/a?b=1&c=2', 'site'],
		['[plain](http://example.com/)', 'http://example.com/', 'plain'],
		['[write](mailto:studio@example.com)', 'mailto:studio@example.com', 'write'],
		['[ask](mailto:studio@example.com?subject=attach&body=attachment)', 'mailto:studio@example.com?subject=attach&body=attachment', 'ask'],
		['[ask](mailto:attach@example.com?cc=insert@example.com)', 'mailto:attach@example.com?cc=insert@example.com', 'ask'],
		['[call](tel:+441234567)', 'tel:+441234567', 'call'],
		['<https://example.com/auto>', 'https://example.com/auto', 'https://example.com/auto'],
		['bare https://example.com/bare link', 'https://example.com/bare', 'https://example.com/bare'],
		['[upper](HTTPS://EXAMPLE.COM/)', 'HTTPS://EXAMPLE.COM/', 'upper']
	])('keeps the link in %s and opens it outside', (input, href, text) => {
		const root = render(input);
		expectSafe(root);
		const link = root.querySelector('a');
		expect(link?.getAttribute('href')).toBe(href);
		expect(link?.textContent).toBe(text);
		expect(link?.getAttribute('target')).toBe('_blank');
		expect(link?.getAttribute('rel')).toBe('noopener noreferrer');
	});

	it('renders a table', () => {
		const root = render('| Track | Length |\n|---|--:|\n| Intro | 0:42 |\n| Outro | 1:05 |');
		expect([...root.querySelectorAll('thead th')].map((th) => th.textContent)).toEqual(['Track', 'Length']);
		const rows = [...root.querySelectorAll<HTMLTableRowElement>('tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent));
		expect(rows).toEqual([
			['Intro', '0:42'],
			['Outro', '1:05']
		]);
		expect(root.querySelector('tbody td:last-child')?.getAttribute('align')).toBe('right');
	});

	it('keeps embedded and same-origin images', () => {
		const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
		const root = render(`![dot](${dot}) ![cover](/covers/a.png)`);
		expect([...root.querySelectorAll('img')].map((img) => [img.getAttribute('src'), img.alt])).toEqual([
			[dot, 'dot'],
			['/covers/a.png', 'cover']
		]);
	});

	it('keeps harmless raw HTML', () => {
		const root = render('a <kbd>Ctrl</kbd> and <b>bold</b>');
		expect(root.querySelector('kbd')?.textContent).toBe('Ctrl');
		expect(root.querySelector('b')?.textContent).toBe('bold');
	});

	it('renders nothing for empty text', () => {
		expect(renderMarkdown('')).toBe('');
	});
});

describe("the library's shared DOMPurify", () => {
	it('keeps its own rules after rendering', () => {
		renderMarkdown('[x](https://example.com/) <p style="color:red">y</p>');
		const out = DOMPurify.sanitize('<a href="https://example.com/">x</a><p style="color: red">y</p>');
		expect(out).toBe('<a href="https://example.com/">x</a><p style="color: red">y</p>');
	});
});

describe('the setext-heading rule, tried only where an underline may be', () => {
	// Every text of three lines from these, then a last line of text: the tokens must be
	// Marked's own for each.
	const LINES = ['Title', '===', '---', '   ---  ', '    ---', '=', '-- -', '= x', '', ' \t', '- item', '> quoted', '# Head', '| a |', '|-|', '```', '1. one', '<div>'];
	it('lexes every text as Marked alone does', () => {
		let texts = 0;
		for (const a of LINES) {
			for (const b of LINES) {
				for (const c of LINES) {
					const text = `${a}\n${b}\n${c}\nlast`;
					expect(markdownLexer().lex(text), JSON.stringify(text)).toEqual(new Lexer({ gfm: true }).lex(text));
					texts++;
				}
			}
		}
		expect(texts).toBe(LINES.length ** 3);
	});
});

describe('endsInBody: whether the HTML parser is back in the body with nothing open', () => {
	// [HTML, read at the start of a document (or in its body), what it leaves]
	const cases: [string, 'start' | 'body', boolean][] = [
		['<p>text</p>\n', 'start', true],
		['', 'start', false], // the body has not begun
		['', 'body', true],
		['<meta name="x"><!-- c -->', 'start', false], // in the document's head
		['<meta name="x"><!-- c -->', 'body', true],
		['<div>', 'body', false],
		['<div><p>a</p></div>', 'body', true],
		['<p>a <b>bold</p>', 'body', false], // formatting the next paragraph opens again
		['<p>a <b>bold</b></p>', 'body', true],
		['<p>a<hr>b</p></div>', 'body', true], // a rule closes the paragraph; stray end tags
		['<p>a <!-- open', 'body', false],
		['<textarea>', 'body', false],
		['<div title="a', 'body', false],
		['<table><tr><td>x', 'body', false],
		['<table><tr><td>x</td></tr></table>', 'body', true],
		['<svg><g>', 'body', false],
		['<template><b>', 'body', false],
		['<plaintext>', 'body', false],
		['<select><option>a', 'body', false]
	];
	it.each(cases)('%j read from the %s', (html, where, expected) => {
		expect(endsInBody(html, where === 'body')).toBe(expected);
	});
});
