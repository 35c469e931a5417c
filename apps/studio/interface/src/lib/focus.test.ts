import { afterEach, describe, expect, it } from 'vitest';
import { keepFocus } from './focus';

// A tick for the attribute observer and the view's update.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setUp() {
	document.body.innerHTML = '<main><h1>Page</h1><ul aria-label="List"></ul><button id="b">Act</button><input id="other" /></main>';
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
		if (movedTo) (document.getElementById(movedTo) as HTMLElement).focus();
		await settle();
		button.disabled = false;
		await settle();
		expect(document.activeElement?.id).toBe(focused);
		detach();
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
