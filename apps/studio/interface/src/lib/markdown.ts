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
// A mail address is the browser's form of it, which the window hands to the desktop's open
// rule when the link is followed, and it stays a link only when that rule will open it.
function linkAllowed(href: string): boolean {
	try {
		const url = new URL(href);
		return LINK_SCHEMES.has(url.protocol) && (url.protocol !== 'mailto:' || mailtoOpens(url.href));
	} catch {
		return false; // relative, or no address at all
	}
}

// The start of a mail address that the open rule `^((mailto:\w+)|…).+` opens: a word character
// (an ASCII letter, digit or underscore, as `\w` without the `u` flag reads it) right after the
// scheme, and one more character that does not end a line.
const MAIL_START = /^mailto:\w[^\n\r]/;

function mailtoOpens(address: string): boolean {
	return MAIL_START.test(address) && mailtoFieldsListed(address.slice('mailto:'.length));
}

// The fields a mailto: address may carry.
const MAIL_FIELDS = new Set(['to', 'cc', 'bcc', 'subject', 'body', 'in-reply-to']);

// Percent escapes decoded for as long as they keep forming ("%2526" is "&"), as a mail program
// that decodes an address twice reads it; an escape that a decoded character completes is
// decoded at once.
function percentDecoded(raw: string): string {
	const out: number[] = [];
	const hex = (code: number | undefined) => (code === undefined ? NaN : parseInt(String.fromCharCode(code), 16));
	for (let i = 0; i < raw.length; i++) {
		out.push(raw.charCodeAt(i));
		for (let n = out.length; n >= 3 && out[n - 3] === 0x25; n = out.length) {
			const high = hex(out[n - 2]);
			const low = hex(out[n - 1]);
			if (Number.isNaN(high) || Number.isNaN(low)) break;
			out.length = n - 3;
			out.push(high * 16 + low);
		}
	}
	return out.map((code) => String.fromCharCode(code)).join('');
}

// Whether decoded text holds what could be an encoded word of a mail header
// ("=?charset?q?text?="), which a mail program may decode into separators and fields.
function hasEncodedWord(decoded: string): boolean {
	const start = decoded.indexOf('=?');
	return start >= 0 && decoded.indexOf('?=', start + 2) >= 0;
}

// Whether a mail program could read no field into a mailto: address (after the scheme) but the
// listed ones, however it decodes the address before splitting it: percent escapes (more than
// once), character references such as `&#38;` (which all begin with `&`) and encoded words. So
// the address part holds no `?` or `&`, nothing holds an encoded word, every field has a listed
// name (in any letter case, escapes decoded, leading `amp;` that an HTML page left dropped), and
// no value holds an `&` once its escapes are decoded. Nor can it write a header of its own: once
// decoded, the address part and every value but the body's hold no CR or LF (which end a header
// line), and nothing holds a NUL. As the desktop's open rule reads it.
function mailtoFieldsListed(address: string): boolean {
	if (hasEncodedWord(percentDecoded(address))) return false;
	const query = address.indexOf('?');
	if (/[?&\r\n\0]/.test(percentDecoded(query < 0 ? address : address.slice(0, query)))) return false;
	if (query < 0) return true;
	return address
		.slice(query + 1)
		.split('&')
		.every((field) => {
			if (field === '') return true;
			const equals = field.indexOf('=');
			const name = percentDecoded(equals < 0 ? field : field.slice(0, equals))
				.replace(/[A-Z]/g, (letter) => letter.toLowerCase())
				.replace(/^(?:amp;)+/, '');
			const refused = name === 'body' ? /[&\0]/ : /[&\r\n\0]/;
			return MAIL_FIELDS.has(name) && (equals < 0 || !refused.test(percentDecoded(field.slice(equals + 1))));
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
	return sanitizeHtml(links ? markdownHtml(text, links).html : markdown.parse(text, { async: false }));
}

/**
 * Markdown to HTML as `renderMarkdown` converts it, not sanitized yet. `inLink`: the text
 * leaves a raw `<a ...>` tag open, after which Marked links no bare web address, in this text
 * or in any text that would follow it.
 */
export function markdownHtml(text: string, links?: LinkDefinitions): { html: string; inLink: boolean } {
	const lexer = markdownLexer();
	if (links) Object.assign(lexer.tokens.links, links);
	const html = markdown.parser(lexer.lex(text));
	return { html, inLink: lexer.state.inLink };
}

// An element the sanitizer drops, put first so that the parser begins the document's body
// with it (as DOMPurify's FORCE_BODY does).
const BODY_START = '<plovex-body></plovex-body>';

/**
 * HTML that is safe to put into the page. `inBody`: the HTML is parsed as if something had
 * come before it in the document's body, as a part of a longer text is in the whole: an
 * element that belongs in a document's head (a title, a style sheet) stays where it is, to be
 * sanitized, and is not taken out of the body at the start of a document.
 */
export function sanitizeHtml(html: string, inBody = false): string {
	return sanitizer().sanitize(inBody ? BODY_START + html : html);
}

// Two elements the HTML parser is asked to place after a text, named with a secret of this
// page that no text can imitate; made on first use.
let probe: { id: string; html: string } | undefined;

function probeMarkup() {
	if (!probe) {
		const id = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
		probe = { id, html: `<link rel="${id}"><plovex-probe title="${id}"></plovex-probe>` };
	}
	return probe;
}

const probeElement = (node: Node | null | undefined, name: string, attribute: string, id: string): node is Element =>
	node?.nodeType === 1 && (node as Element).localName === name && (node as Element).getAttribute(attribute) === id;

/**
 * Whether the HTML parser, having read `html` (from the start of a document, or, `inBody`,
 * after something in its body), is in the document's body with nothing left open: no
 * element, no formatting it would carry into the next text (a `<b>` closed only by the end
 * of its paragraph), no comment, tag, attribute or raw text (`<textarea>`, `<style>`). Then
 * what follows parses as it would alone, after `BODY_START`. Seen as the sanitizer's parser
 * sees it: two elements are put after the text, a `<link>`, which goes into the body only
 * once the body has begun, and then an element of no meaning, which goes inside whatever is
 * open; both must end up as the body's last two children.
 */
export function endsInBody(html: string, inBody: boolean): boolean {
	const { id, html: after } = probeMarkup();
	const doc = new DOMParser().parseFromString((inBody ? BODY_START : '') + html + after, 'text/html');
	const last = doc.body?.lastChild;
	return (
		probeElement(last, 'plovex-probe', 'title', id) &&
		!last.hasChildNodes() &&
		probeElement(last.previousSibling, 'link', 'rel', id)
	);
}
