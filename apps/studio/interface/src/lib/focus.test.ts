import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createOpener, holdFocusInPage, keepFocus, letFocusGo, standsFor } from './focus';

// A tick for the attribute observer and the view's update.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setUp() {
	document.body.innerHTML =
		'<main><h1>Page</h1><ul aria-label="List"></ul><section id="home"><button id="b">Act</button></section><input id="other" /></main>';
	const button = document.getElementById('b') as HTMLButtonElement;
	const list = document.querySelector('ul') as HTMLElement;
	return { button, list, other: document.getElementById('other') as HTMLInputElement };
}

afterEach(() => {
	document.body.innerHTML = '';
});

describe('keepFocus', () => {
	it.each([
		{ name: 'the focus is back on the control enabled again', movedTo: null, focused: 'b' },
		{ name: 'a focus moved elsewhere meanwhile stays there', movedTo: 'other', focused: 'other' }
	])('disabled while its action runs: $name', async ({ movedTo, focused }) => {
		const { button } = setUp();
		const detach = keepFocus()(button) as () => void;
		button.focus();
		button.disabled = true;
		button.blur(); // what the browser does to a focused control that is disabled
		await settle();
		// Meanwhile it waits on the section the control sits in, never on the page.
		expect(document.activeElement?.id).toBe('home');
		expect(standsFor(document.activeElement!)).toBe(button);
		if (movedTo) (document.getElementById(movedTo) as HTMLElement).focus();
		button.disabled = false;
		await settle();
		expect(document.activeElement?.id).toBe(focused);
		expect(standsFor(document.getElementById('home')!).id).toBe('home');
		detach();
	});

	it.each([
		{ name: 'on the neighbour named', wait: (other: HTMLElement) => [null, other], focused: 'other' },
		{ name: 'on the section it sits in, when none is named', wait: () => [], focused: 'home' }
	])('disabled, the focus waits $name', async ({ wait, focused }) => {
		const { button, other } = setUp();
		const detach = keepFocus(undefined, { wait: () => wait(other) })(button) as () => void;
		button.focus();
		button.disabled = true;
		await settle();
		expect(document.activeElement?.id).toBe(focused);
		detach();
	});

	it('disabled and then gone with the focus waiting, hands it on to the fallback', async () => {
		const { button, list } = setUp();
		const detach = keepFocus(() => [list])(button) as () => void;
		button.focus();
		button.disabled = true;
		await settle();
		document.getElementById('home')!.remove();
		detach();
		await settle();
		expect(document.activeElement).toBe(list);
	});

	it.each([
		{ name: 'the entry after it', removed: 1, focused: 'r2' },
		{ name: 'the entry before it, when it was the last', removed: 2, focused: 'r1' }
	])('an entry going away with its peers, hands the focus to $name', async ({ removed, focused }) => {
		setUp();
		const list = document.querySelector('ul')!;
		list.innerHTML = [0, 1, 2].map((n) => `<li><button class="remove" id="r${n}">Remove</button></li>`).join('');
		const button = document.getElementById(`r${removed}`) as HTMLButtonElement;
		const detach = keepFocus(() => [list], { peers: '.remove' })(button) as () => void;
		button.focus();
		button.parentElement!.remove();
		detach();
		await settle();
		expect(document.activeElement?.id).toBe(focused);
	});

	it.each([
		{ name: 'to the first fallback still in the page', fallbacks: (list: HTMLElement) => [null, list], focused: 'UL' },
		{ name: "to the page's heading when no fallback is left", fallbacks: () => [null], focused: 'H1' }
	])('going away with the focus, hands it on $name', async ({ fallbacks, focused }) => {
		const { button, list } = setUp();
		const detach = keepFocus(() => fallbacks(list))(button) as () => void;
		button.focus();
		button.remove();
		detach();
		await settle();
		expect(document.activeElement?.tagName).toBe(focused);
	});

	it('going away without the focus moves nothing', async () => {
		const { button, other, list } = setUp();
		const detach = keepFocus(() => [list])(button) as () => void;
		other.focus();
		button.remove();
		detach();
		await settle();
		expect(document.activeElement).toBe(other);
	});
});

describe('holdFocusInPage', () => {
	let stop: () => void;
	beforeAll(() => (stop = holdFocusInPage()));
	afterAll(() => stop());

	// Three entries of a list, each with its own Remove, in a section of a page; `keyed` lists
	// re-create every entry on each change (entries keyed by their index).
	function page(entries = 3) {
		document.body.innerHTML =
			'<main><h1>Page</h1><section id="sec"><h2>Servers</h2><ul id="list">' +
			Array.from({ length: entries }, (_, n) => `<li id="e${n}"><span>Server ${n}</span><button class="btn">Test</button><button class="btn rm" id="r${n}">Remove</button></li>`).join('') +
			'</ul></section><button id="elsewhere">Elsewhere</button></main>';
		return (id: string) => document.getElementById(id) as HTMLButtonElement;
	}
	const settle = async () => {
		for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));
	};
	const active = () => document.activeElement?.id || document.activeElement?.tagName;

	it.each([
		{ name: "the next entry's, when an entry goes", focus: 'r1', act: (el: (id: string) => HTMLElement) => el('e1').remove(), focused: 'r2' },
		{ name: "the one before, when the last entry goes", focus: 'r2', act: (el: (id: string) => HTMLElement) => el('e2').remove(), focused: 'r1' },
		{
			name: "the next entry's, when the list is drawn anew without it",
			focus: 'r0',
			act: (el: (id: string) => HTMLElement) => {
				const list = el('list');
				list.innerHTML = list.innerHTML.replace(/<li id="e0">.*?<\/li>/, '').replaceAll('id="r', 'id="new-r');
			},
			focused: 'new-r1'
		},
		{
			name: "the next entry's, when the control is disabled",
			focus: 'r0',
			act: (el: (id: string) => HTMLElement) => {
				el('r0').blur(); // as the browser does with a focused control that is disabled
				(el('r0') as HTMLButtonElement).disabled = true;
			},
			focused: 'r1'
		},
		{
			name: 'the list, when no entry is left',
			focus: 'r0',
			act: (el: (id: string) => HTMLElement) => ['e0', 'e1', 'e2'].forEach((id) => el(id).remove()),
			focused: 'list'
		},
		{ name: 'the section, when the list went too', focus: 'r0', act: (el: (id: string) => HTMLElement) => el('list').remove(), focused: 'sec' },
		{ name: "the page's heading, when the section went too", focus: 'r0', act: (el: (id: string) => HTMLElement) => el('sec').remove(), focused: 'H1' }
	])('a control gone with the focus hands it to $name', async ({ focus, act, focused }) => {
		const el = page();
		el(focus).focus();
		act(el);
		await settle();
		expect(active()).toBe(focused);
	});

	it('a list or section lent the focus gives its tabindex up when the focus leaves it', async () => {
		const el = page(1);
		el('r0').focus();
		el('e0').remove();
		await settle();
		expect(active()).toBe('list');
		expect(el('list').getAttribute('tabindex')).toBe('-1');
		el('elsewhere').focus();
		expect(el('list').hasAttribute('tabindex')).toBe(false);
	});

	it.each([
		{ name: 'Escape', moveOn: () => letFocusGo() },
		{ name: 'a pointer press elsewhere', moveOn: () => document.querySelector('h1')!.dispatchEvent(new Event('pointerdown', { bubbles: true })) }
	])('after $name, a control going away moves the focus nowhere', async ({ moveOn }) => {
		const el = page();
		el('r1').focus();
		moveOn();
		(document.activeElement as HTMLElement).blur();
		el('e1').remove();
		await settle();
		expect(document.activeElement).toBe(document.body);
	});

	it('a control going away while the focus is elsewhere moves nothing', async () => {
		const el = page();
		el('elsewhere').focus();
		el('e1').remove();
		await settle();
		expect(active()).toBe('elsewhere');
	});
});

describe('keepFocus with the rule watching', () => {
	let stop: () => void;
	beforeAll(() => (stop = holdFocusInPage()));
	afterAll(() => stop());
	const settle = async () => {
		for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));
	};

	it('a pointer press while the control is disabled means the user moved on: the focus is not taken back', async () => {
		const { button } = setUp();
		const detach = keepFocus()(button) as () => void;
		button.focus();
		button.disabled = true;
		button.blur();
		await settle();
		expect(document.activeElement?.id).toBe('home');
		document.querySelector('h1')!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
		(document.activeElement as HTMLElement).blur();
		button.disabled = false;
		await settle();
		expect(document.activeElement).toBe(document.body);
		detach();
	});

	it('a control taken away while the focus is on its way elsewhere (Tab) leaves it there', async () => {
		const { button, other, list } = setUp();
		const detach = keepFocus(() => [list])(button) as () => void;
		button.focus();
		// The browser's order: the control loses the focus, the page hides it meanwhile (its
		// toolbar goes with the focus), then the next element takes it.
		button.dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: other }));
		button.remove();
		detach();
		for (let i = 0; i < 5; i++) await Promise.resolve();
		expect(document.activeElement).not.toBe(list);
		other.focus();
		await settle();
		expect(document.activeElement).toBe(other);
	});

	it('a clean-up while the control is still in the page and focused moves nothing', async () => {
		const { button, list } = setUp();
		const detach = keepFocus(() => [list])(button) as () => void;
		button.focus();
		detach();
		await settle();
		expect(document.activeElement).toBe(button);
	});

	it("the control's own place comes after its peers, and before the list", async () => {
		const { list } = setUp();
		list.innerHTML = [0, 1].map((n) => `<li><button class="rm" id="r${n}">Remove</button></li>`).join('');
		const role = document.getElementById('other') as HTMLElement;
		const plans = [0, 1].map((n) => keepFocus(() => [role])(document.getElementById(`r${n}`)!) as () => void);
		for (const [n, expected] of [
			[0, 'r1'],
			[1, 'other']
		] as const) {
			document.getElementById(`r${n}`)!.focus();
			document.getElementById(`r${n}`)!.parentElement!.remove();
			plans[n]!();
			await settle();
			expect(document.activeElement?.id).toBe(expected);
		}
	});
});

describe('createOpener', () => {
	it('remembers the control that had the focus when the form appeared', () => {
		const { button } = setUp();
		const opener = createOpener();
		button.focus();
		const form = document.createElement('form');
		document.body.append(form);
		opener.remember(form);
		expect(opener.element()).toBe(button);
	});
});
