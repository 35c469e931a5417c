import { afterEach, describe, expect, it } from 'vitest';
import { createOpener, keepFocus, standsFor } from './focus';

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
