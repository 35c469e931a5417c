import TriangleAlert from '@lucide/svelte/icons/triangle-exclamation-point';
import { render, screen, waitFor } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { answerConfirm, askConfirm } from '$lib/confirm.svelte';
import { describe, expect, it } from 'vitest';
import { createPageMessage, type MessageKind } from '$lib/pageMessage.svelte';
import ConfirmDialog from './ConfirmDialog.svelte';
import PageMessage from './PageMessage.svelte';

// jsdom has no Web Animations: the fade ends at once.
Element.prototype.animate ??= function () {
	const animation = { onfinish: null as null | (() => void), cancel() {}, play() {}, pause() {}, finish() {}, currentTime: 0 };
	setTimeout(() => animation.onfinish?.());
	return animation as unknown as Animation;
};

type Announce = 'polite' | 'assertive' | 'by-kind';

function shown(announce: Announce, kind: MessageKind, extra: Record<string, unknown> = {}) {
	const message = createPageMessage({ shownMs: null });
	render(PageMessage, { message, position: 'top-right', announce, ...extra });
	flushSync(() => message.show('Something happened', kind));
	return screen.getByTestId((extra.testid as string | undefined) ?? 'page-message');
}

describe('PageMessage', () => {
	it.each([
		{ announce: 'polite', kind: 'error', role: 'status', live: 'polite' },
		{ announce: 'assertive', kind: 'success', role: 'alert', live: 'assertive' },
		{ announce: 'by-kind', kind: 'error', role: 'alert', live: 'assertive' },
		{ announce: 'by-kind', kind: 'success', role: 'status', live: 'polite' },
		{ announce: 'by-kind', kind: 'info', role: 'status', live: 'polite' }
	] as const)('$announce, $kind: role $role, aria-live $live', ({ announce, kind, role, live }) => {
		const el = shown(announce, kind);
		expect(el).toHaveAttribute('role', role);
		expect(el).toHaveAttribute('aria-live', live);
		expect(el).toHaveTextContent('Something happened');
		expect(el).toHaveClass(kind);
	});

	it('wraps long unbroken text and is at most a third of the window high, scrolling inside', () => {
		for (const look of ['card', 'banner'] as const) {
			const el = shown('assertive', 'error', { look, icon: TriangleAlert, testid: `message-${look}` });
			expect(el.style.overflowWrap).toBe('anywhere');
			expect(el.style.maxHeight).toBe('33vh');
			expect(el.style.overflow).toBe('auto');
		}
	});

	it('is placed where the page says, with the page layer and width', () => {
		const places = {
			'top-right': ['fixed', 'top-16', 'right-6'],
			'bottom-centre': ['fixed', 'bottom-6', 'left-1/2', '-translate-x-1/2'],
			inline: []
		};
		for (const [position, classes] of Object.entries(places)) {
			const el = shown('polite', 'info', { position, testid: position, class: 'z-[60] max-w-md' });
			expect(el).toHaveClass(...classes, 'z-[60]', 'max-w-md');
			if (position === 'inline') expect(el).not.toHaveClass('fixed');
		}
	});

	it('the banner shows its icon beside the text, hidden from assistive technology', () => {
		const el = shown('assertive', 'error', { look: 'banner', icon: TriangleAlert });
		expect(el).toHaveClass('banner');
		expect(el.querySelector('svg')).toHaveAttribute('aria-hidden', 'true');
		expect(el.querySelector('span')).toHaveTextContent('Something happened');
	});

	it('shows nothing while there is no message, and goes when it is cleared', async () => {
		const message = createPageMessage();
		render(PageMessage, { message, position: 'inline', announce: 'polite' });
		expect(screen.queryByTestId('page-message')).toBeNull();
		flushSync(() => message.show('Hello'));
		expect(screen.getByTestId('page-message')).toHaveTextContent('Hello');
		flushSync(() => message.clear());
		await waitFor(() => expect(screen.queryByTestId('page-message')).toBeNull());
	});

	it('while a modal dialog is open, is drawn inside the dialog on top, and back in the page when it closes', async () => {
		render(ConfirmDialog);
		const message = createPageMessage({ shownMs: null });
		const { container } = render(PageMessage, { message, position: 'bottom-centre', announce: 'by-kind', testid: 'toast' });
		flushSync(() => message.show('Failed to rate track', 'error'));
		expect(container).toContainElement(screen.getByTestId('toast'));

		const answer = askConfirm('Delete it?');
		await tick();
		const dialog = screen.getByRole('alertdialog');
		const over = screen.getByTestId('toast');
		expect(dialog).toContainElement(over);
		expect(over).toHaveAttribute('role', 'alert');
		expect(over).toHaveTextContent('Failed to rate track');
		expect(screen.getAllByTestId('toast')).toHaveLength(1);
		// A new message shows there too.
		flushSync(() => message.show('Track updated', 'success'));
		expect(screen.getByTestId('toast')).toHaveAttribute('role', 'status');
		expect(dialog).toContainElement(screen.getByTestId('toast'));

		answerConfirm(false);
		await answer;
		await tick();
		expect(screen.queryByRole('alertdialog')).toBeNull();
		expect(container).toContainElement(screen.getByTestId('toast'));
		expect(screen.getByTestId('toast')).toHaveTextContent('Track updated');
	});
});
