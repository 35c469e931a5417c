import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it } from 'vitest';
import { askConfirm } from '$lib/confirm.svelte';
import { ESCAPE_EVENT } from '$lib/navigation';
import ConfirmDialog from './ConfirmDialog.svelte';

describe('ConfirmDialog', () => {
	it('answers yes, no and Escape, one question at a time, in order', async () => {
		render(ConfirmDialog);
		const first = askConfirm({ title: 'Delete track?', message: 'This cannot be undone.', confirmLabel: 'Delete', danger: true });
		const second = askConfirm('Clear the studio?');
		const third = askConfirm('Remove the server?');
		await tick();

		expect(screen.getByRole('alertdialog', { name: 'Delete track?' })).toHaveAccessibleDescription('This cannot be undone.');
		expect(screen.queryByText('Clear the studio?')).toBeNull();
		await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
		await expect(first).resolves.toBe(true);

		await tick();
		expect(screen.getByText('Clear the studio?')).toBeInTheDocument();
		await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
		await expect(second).resolves.toBe(false);

		await tick();
		// A page's own dialog listening for Escape is left alone while the question is open.
		let pageDialogClosed = false;
		const pageListener = () => (pageDialogClosed = true);
		document.addEventListener(ESCAPE_EVENT, pageListener);
		document.dispatchEvent(new CustomEvent(ESCAPE_EVENT));
		document.removeEventListener(ESCAPE_EVENT, pageListener);
		await expect(third).resolves.toBe(false);
		expect(pageDialogClosed).toBe(false);
		await tick();
		expect(screen.queryByRole('alertdialog')).toBeNull();
	});

	it('puts the focus on Cancel for a destructive question, on the answer otherwise', async () => {
		render(ConfirmDialog);
		const danger = askConfirm({ message: 'Delete?', danger: true });
		await tick();
		await tick();
		expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
		await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
		await danger;
		const plain = askConfirm({ message: 'Save?', confirmLabel: 'Save' });
		await tick();
		await tick();
		expect(screen.getByRole('button', { name: 'Save' })).toHaveFocus();
		await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
		await expect(plain).resolves.toBe(true);
	});
});
