// Markdown from the engine (chat answers and the like) rendered to HTML that is safe to put
// into the page with {@html}: Marked writes the HTML, then a private DOMPurify instance keeps
// only plain text markup. Nothing in the result runs code, styles the page, submits anything
// or loads anything from elsewhere; links lead out of the window (the desktop window hands
// target="_blank" links to the desktop's browser).

import createDOMPurify, { type Config, type DOMPurify } from 'dompurify';
import { Lexer, Marked } from 'marked';

// Marked tries its setext-heading rule (a paragraph underlined with = or -) on every block.
// JavaScriptCore runs that expression without compiling it, at about 7 ms for a paragraph of
// 600 characters, ten times the rest of the paragraph's conversion. A setext heading needs an
// underline before the paragraph's first blank line, so the rule is tried only when one is
// there; otherwise the block is no setext heading, as the rule itself would find.
const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
const BLANK = /^[ \t]*$/;

/** Whether a line after the first, before the first blank line, is a setext underline. */
export function underlinedBeforeBlank(src: string): boolean {
	for (let start = src.indexOf('\n'); start >= 0; ) {
		const end = src.indexOf('\n', start + 1);
		const line = src.slice(start + 1, end < 0 ? src.length : end);
		if (BLANK.test(line)) return false;
		if (UNDERLINE.test(line)) return true;
		start = end;
	}
	return false;
}

const markdown = new Marked({
	gfm: true,
	async: false,
	// `false` hands the block to Marked's own rule; `undefined` says it is no setext heading.
	tokenizer: { lheading: (src: string) => (underlinedBeforeBlank(src) ? false : undefined) }
});

/** A lexer of the same dialect as `renderMarkdown`. */
export function markdownLexer(): Lexer {
	return new Lexer({ ...markdown.defaults });
}

// The link schemes a rendered link may keep; any other link loses its address.
const LINK_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

const CONFIG: Config = {
	// HTML only: no SVG or MathML, which carry their own script and link attributes.
	USE_PROFILES: { html: true },
	FORBID_TAGS: [
		'style',
		'form',
		'input',
		'button',
		'textarea',
		'select',
		'option',
		'iframe',
		'frame',
		'object',
		'embed',
		// media loads its sources from wherever they point
		'audio',
		'video',
		'source',
		'track',
		'picture'
	],
	// `style` and page classes restyle the application around the text; `srcset` and
	// `background` load remote pictures; `id` could shadow the page's own globals.
	FORBID_ATTR: ['style', 'srcset', 'background', 'id'],
	ALLOW_DATA_ATTR: false
};

// A link address the window may follow: absolute, with one of the allowed schemes. Parsed as
// the browser parses it, so mixed case, entities, blanks and control characters change nothing.
function linkAllowed(href: string): boolean {
	try {
		const url = new URL(href);
		return LINK_SCHEMES.has(url.protocol) && !(url.protocol === 'mailto:' && mailtoAttaches(url.href));
	} catch {
		return false; // relative, or no address at all
	}
}

// Whether a mailto: address asks the mail program to attach a file: an `attach` or
// `attachment` header after the `?`, in any letter case, percent escapes decoded (as the
// desktop's open rule reads it).
function mailtoAttaches(href: string): boolean {
	const query = href.indexOf('?');
	if (query < 0) return false;
	return href
		.slice(query + 1)
		.split('&')
		.some((field) => {
			const name = (field.split('=', 1)[0] ?? '')
				.replace(/%([0-9a-f]{2})/gi, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)))
				.toLowerCase();
			return name === 'attach' || name === 'attachment';
		});
}

// A picture the page may show: embedded data, or a file of the page's own origin.
function imageAllowed(src: string): boolean {
	const trimmed = src.trim();
	if (/^data:image\//i.test(trimmed)) return true;
	try {
		const url = new URL(trimmed, window.location.href);
		return url.protocol === window.location.protocol && url.host === window.location.host;
	} catch {
		return false;
	}
}

let purifier: DOMPurify | undefined;

// The sanitizer with its rules, made on first use; the library's shared instance stays untouched.
function sanitizer(): DOMPurify {
	if (purifier) return purifier;
	const p = createDOMPurify(window);
	// Set once: a configuration handed to each call is parsed again on each call (its tag and
	// attribute sets built anew), which a reply converted block by block pays thousands of times.
	p.setConfig(CONFIG);
	p.addHook('uponSanitizeElement', (node, data) => {
		if (data.tagName === 'img' && !imageAllowed((node as Element).getAttribute('src') ?? '')) {
			node.parentNode?.removeChild(node);
		}
	});
	p.addHook('uponSanitizeAttribute', (node, data) => {
		// Classes only as Marked writes them on code blocks (the language).
		if (data.attrName === 'class') {
			data.keepAttr = node.nodeName === 'CODE' && /^language-[\w+#.-]+$/.test(data.attrValue);
		}
	});
	p.addHook('afterSanitizeAttributes', (node) => {
		// Links, and the areas of an image map, which are links too.
		if (node.nodeName !== 'A' && node.nodeName !== 'AREA') return;
		const href = node.getAttribute('href');
		if (href !== null && linkAllowed(href)) {
			node.setAttribute('target', '_blank');
			node.setAttribute('rel', 'noopener noreferrer');
		} else {
			// Left as its text: not a link any more.
			node.removeAttribute('href');
			node.removeAttribute('target');
			node.removeAttribute('rel');
		}
	});
	purifier = p;
	return p;
}

/** Link definitions by their label as Marked keeps it (trimmed, blanks collapsed, lower case). */
export type LinkDefinitions = Record<string, { href: string; title?: string | null }>;

// Markdown (GitHub flavour) to sanitized HTML. `links`: when the text is one part of a longer
// one, the link definitions of the whole (the first of each label), which its references use.
export function renderMarkdown(text: string, links?: LinkDefinitions): string {
	let html: string;
	if (links) {
		const lexer = markdownLexer();
		Object.assign(lexer.tokens.links, links);
		html = markdown.parser(lexer.lex(text));
	} else {
		html = markdown.parse(text, { async: false });
	}
	return sanitizer().sanitize(html);
}
