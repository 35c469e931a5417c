import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { trackModal } from '$lib/modal.svelte';
import type { CloseReason, PopoverOutside } from './Popover.svelte';
import PopoverProbe from './PopoverProbe.test.svelte';

// The pop-over's closing rules (Popover.svelte), as the four pop-overs use them: the agent
// picker and the sessions drop-down close on a click on their layer, the conversation menu on
// any click elsewhere, the export menu on no outside click at all; all of them on Escape, which
// goes no further, unless a modal dialog is on top of them.

/** The Escape key presses that got past the pop-overs to the window (the layout's listener). */
let passed: KeyboardEvent[] = [];
const onWindowKey = (event: KeyboardEvent) => passed.push(event);
beforeEach(() => {
	passed = [];
	window.addEventListener('keydown', onWindowKey);
});
afterEach(() => window.removeEventListener('keydown', onWindowKey));

function probe(outside: PopoverOutside, extra: { name?: string; inDialog?: boolean; float?: { at: { x: number; y: number } } } = {}) {
	const closes: CloseReason[] = [];
	const outsideClicks: number[] = [];
	render(PopoverProbe, { outside, closes, outsideClicks, ...extra });
	const name = extra.name ?? 'Menu';
	const trigger = () => screen.getByRole('button', { name });
	return {
		closes,
		outsideClicks,
		trigger,
		/** Opens it by its trigger; a click outside counts from the next task on. */
		open: async () => {
			await fireEvent.click(trigger());
			await new Promise((next) => setTimeout(next));
		},
		panel: () => screen.queryByRole('menu', { name: `${name} panel` }),
		layer: () => screen.queryByRole('button', { name: `Close ${name}` }),
		outsideControl: () => screen.getByRole('button', { name: `Outside ${name}` })
	};
}

async function escape(on: Element = document.activeElement ?? document.body) {
	await fireEvent.keyDown(on, { key: 'Escape' });
	await tick();
}

describe('Popover: a click outside', () => {
	it.each([
		// outside, what a click on the control outside does, whether a layer covers the window
		['layer', 'is taken by the layer, which closes it; the control below gets nothing', true],
		['document', 'closes it and reaches the control', false],
		['none', 'reaches the control and leaves it open', false]
	] as const)('%s: a click outside %s', async (outside, _rule, layered) => {
		const p = probe(outside);
		await p.open();
		expect(p.panel()).toBeInTheDocument();
		expect(p.panel()).toHaveClass('glass-panel-elevated');

		// A click inside never closes it; in the conversation menu's way, it does not reach the document.
		const reached: EventTarget[] = [];
		const onDocumentClick = (event: Event) => reached.push(event.target!);
		document.addEventListener('click', onDocumentClick);
		await fireEvent.click(screen.getByText('Not a control'));
		document.removeEventListener('click', onDocumentClick);
		expect(p.panel()).toBeInTheDocument();
		expect(reached).toHaveLength(outside === 'document' ? 0 : 1);

		if (layered) {
			const layer = p.layer()!;
			// It covers the window, takes no focus, and only closes.
			expect(layer).toHaveClass('fixed', 'inset-0');
			expect(layer).toHaveAttribute('tabindex', '-1');
			expect(await fireEvent.mouseDown(layer)).toBe(false); // the focus stays where it was
			await fireEvent.click(layer);
			expect(p.outsideClicks).toEqual([]);
			expect(p.closes).toEqual(['outside']);
			expect(p.panel()).toBeNull();
			return;
		}
		expect(p.layer()).toBeNull();
		await fireEvent.click(p.outsideControl());
		await tick();
		expect(p.outsideClicks).toEqual([1]);
		if (outside === 'document') {
			expect(p.closes).toEqual(['outside']);
			expect(p.panel()).toBeNull();
			// A right click elsewhere closes it too.
			await p.open();
			await fireEvent.contextMenu(p.outsideControl());
			await tick();
			expect(p.closes).toEqual(['outside', 'outside']);
			expect(p.panel()).toBeNull();
		} else {
			await fireEvent.contextMenu(p.outsideControl());
			await tick();
			expect(p.closes).toEqual([]);
			expect(p.panel()).toBeInTheDocument();
		}
	});

	it.each(['layer', 'document', 'none'] as const)('%s: the trigger opens and closes it', async (outside) => {
		const p = probe(outside);
		await fireEvent.click(p.trigger());
		expect(p.trigger()).toHaveAttribute('aria-expanded', 'true');
		await fireEvent.click(p.trigger());
		expect(p.trigger()).toHaveAttribute('aria-expanded', 'false');
		expect(p.panel()).toBeNull();
		if (outside !== 'document') expect(p.closes).toEqual([]);
	});
});

describe('Popover: Escape', () => {
	it.each(['layer', 'document', 'none'] as const)(
		'%s: Escape closes it and goes no further; the focus goes back to the trigger',
		async (outside) => {
			const p = probe(outside);
			await fireEvent.click(p.trigger());
			screen.getByRole('menuitem', { name: 'Choose' }).focus();
			await escape();
			expect(p.closes).toEqual(['escape']);
			expect(p.panel()).toBeNull();
			expect(passed).toEqual([]);
			expect(p.trigger()).toHaveFocus();

			// Closed, it lets the key go on to the page.
			await escape();
			expect(passed).toHaveLength(1);
		}
	);

	it('with the focus on nothing, Escape gives it to the trigger; with the focus elsewhere, leaves it there', async () => {
		const p = probe('none');
		await fireEvent.click(p.trigger());
		(document.activeElement as HTMLElement | null)?.blur();
		await escape(document.body);
		expect(p.trigger()).toHaveFocus();

		await fireEvent.click(p.trigger());
		p.outsideControl().focus();
		await escape();
		expect(p.panel()).toBeNull();
		expect(p.outsideControl()).toHaveFocus();
	});

	it('closing with the focus inside (an item chosen) gives the focus back to the trigger', async () => {
		const p = probe('layer');
		await fireEvent.click(p.trigger());
		const item = screen.getByRole('menuitem', { name: 'Choose' });
		item.focus();
		await fireEvent.click(item);
		await tick();
		expect(p.panel()).toBeNull();
		expect(p.trigger()).toHaveFocus();
	});

	it('a modal dialog on top takes Escape first: the pop-over under it stays open, and the key goes on', async () => {
		const p = probe('layer');
		await fireEvent.click(p.trigger());
		const dialog = document.body.appendChild(document.createElement('dialog'));
		dialog.setAttribute('open', '');
		const button = dialog.appendChild(document.createElement('button'));
		button.focus();
		const uncount = trackModal(dialog);
		await escape();
		expect(p.panel()).toBeInTheDocument();
		expect(passed).toHaveLength(1);

		// The dialog closed, the next Escape is the pop-over's.
		uncount();
		dialog.remove();
		await escape(document.body);
		expect(p.panel()).toBeNull();
		expect(p.closes).toEqual(['escape']);
		expect(passed).toHaveLength(1);
	});

	it('a pop-over inside the dialog on top takes Escape, and the dialog stays', async () => {
		const p = probe('none', { inDialog: true });
		await tick();
		await fireEvent.click(p.trigger());
		await escape(p.trigger());
		expect(p.panel()).toBeNull();
		expect(passed).toEqual([]);
		expect(screen.getByRole('dialog', { name: 'Menu dialog' })).toBeInTheDocument();
	});

	it('with two open, Escape closes the one opened last, then the other', async () => {
		const first = probe('none', { name: 'First' });
		const second = probe('document', { name: 'Second' });
		await first.open();
		await second.open();
		expect(first.panel()).toBeInTheDocument();
		expect(second.panel()).toBeInTheDocument();
		await escape(document.body);
		expect(second.panel()).toBeNull();
		expect(first.panel()).toBeInTheDocument();
		await escape(document.body);
		expect(first.panel()).toBeNull();
		expect(passed).toEqual([]);
	});
});

describe('Popover: floating', () => {
	it('at a point: drawn in the top layer where it can, moved back inside the window', async () => {
		const p = probe('document', { float: { at: { x: 5000, y: 10 } } });
		await fireEvent.click(p.trigger());
		await tick();
		// (jsdom has no top layer: the panel stays hidden there.)
		const panel = screen.getByRole('menu', { hidden: true });
		expect(panel).toHaveAttribute('popover', 'manual');
		// jsdom lays nothing out: a panel of no size goes to the window's right edge, less the margin.
		expect(panel.style.left).toBe(`${window.innerWidth - 8}px`);
		expect(panel.style.top).toBe('10px');
	});
});
