import type { Locator, Page } from '@playwright/test';
import { GPU_SERVER as SERVER, completeSetup, expect, openPage, test, type Engine } from '../support';

// Every modal dialog, drawer and overlay: the focus moves in when it opens, Tab keeps it
// inside, and it returns to the control that opened it when Escape or a button closes it.
// The root layout's shortcuts wait while a dialog is open.

const API = '/api/v1/studio';

/** Opens a page once the connection monitor has found the engine. */
async function arrive(page: Page, engine: Engine, link: string) {
	await completeSetup(page);
	await openPage(page, '/help');
	await expect.poll(async () => (await engine.requestsTo(`${API}/health`)).length).toBeGreaterThan(0);
	await page.getByRole('link', { name: link }).click();
}

const CONVERSATION = {
	id: 'c1',
	title: 'Layers',
	pinned: false,
	updated_at: new Date().toISOString(),
	overrides: {},
	messages: [
		{ id: 'c1-m0', role: 'user', content: 'energetic rock', timestamp: '2026-01-15T10:00:00.000Z' },
		{ id: 'c1-m1', role: 'assistant', content: 'Sure', timestamp: '2026-01-15T10:00:01.000Z' }
	]
};

async function openSettingsServers(page: Page, engine: Engine) {
	await engine.setState({ servers: [SERVER] });
	await arrive(page, engine, 'Settings (press 5)');
	await expect(page.getByTestId('server-row')).toHaveCount(1);
}

async function openChat(page: Page, engine: Engine) {
	await engine.setState({ conversations: [CONVERSATION] });
	await arrive(page, engine, 'Chat (press 1)');
	await expect(page.getByRole('article')).toHaveCount(2);
}

async function openLibrary(page: Page, engine: Engine) {
	await arrive(page, engine, 'Library (press 3)');
	await expect(page.getByTestId('track-card').first()).toBeVisible();
}

// The track's card opens the drawer by its title, the button that takes the keyboard focus.
const card = (page: Page) =>
	page.getByTestId('track-card').filter({ hasText: 'Morning Drive' }).getByRole('button', { name: 'Morning Drive', exact: true });
const drawer = (page: Page) => page.getByRole('dialog', { name: /^Track details for / });

interface DialogCase {
	name: string;
	/** Opens the page; answers the control that opens the dialog. */
	arrive: (page: Page, engine: Engine) => Promise<Locator>;
	dialog: (page: Page) => Locator;
	/** The control the focus returns to, where it is not the one that was pressed. */
	returnsTo?: (page: Page) => Locator;
	/** Brings the opener back after the dialog closed, where closing took it away. */
	reopen?: (page: Page) => Promise<void>;
	/** A button inside the dialog that closes it too. */
	closeButton: string;
}

const CASES: DialogCase[] = [
	{
		name: 'the yes/no question (Settings, Remove)',
		arrive: async (page, engine) => {
			await openSettingsServers(page, engine);
			return page.getByTestId('server-row').getByRole('button', { name: 'Remove' });
		},
		dialog: (page) => page.getByRole('alertdialog', { name: 'Remove server' }),
		closeButton: 'Cancel'
	},
	{
		name: 'the studio Save Session dialog',
		arrive: async (page, engine) => {
			await arrive(page, engine, 'Studio (press 2)');
			return page.getByRole('button', { name: 'Save current session' });
		},
		dialog: (page) => page.getByRole('dialog', { name: 'Save Session' }),
		closeButton: 'Cancel'
	},
	{
		name: 'the chat settings',
		arrive: async (page, engine) => {
			await openChat(page, engine);
			return page.getByRole('button', { name: 'Open chat settings' });
		},
		dialog: (page) => page.getByRole('dialog', { name: 'Chat Settings' }),
		closeButton: 'Cancel'
	},
	{
		name: 'the chat "Send to The Engineer" dialog',
		arrive: async (page, engine) => {
			await openChat(page, engine);
			return page.getByRole('button', { name: 'Extract parameters and send to Studio' });
		},
		dialog: (page) => page.getByRole('dialog', { name: 'Send to The Engineer?' }),
		closeButton: 'Cancel'
	},
	{
		name: 'the chat sidebar overlay of a narrow window',
		arrive: async (page, engine) => {
			await page.setViewportSize({ width: 900, height: 600 });
			await openChat(page, engine);
			return page.getByRole('button', { name: 'Open sidebar' });
		},
		dialog: (page) => page.getByRole('dialog', { name: 'Conversation sidebar' }),
		closeButton: 'Close sidebar'
	},
	{
		name: 'the library track drawer',
		arrive: async (page, engine) => {
			await openLibrary(page, engine);
			return card(page);
		},
		dialog: drawer,
		closeButton: 'Close'
	},
	{
		name: 'the library Batch Edit dialog',
		arrive: async (page, engine) => {
			await openLibrary(page, engine);
			await page.getByRole('button', { name: 'Enter selection mode' }).click();
			await page.getByRole('button', { name: 'Select All' }).click();
			return page.getByRole('button', { name: 'Edit Selected' });
		},
		dialog: (page) => page.getByRole('dialog', { name: 'Batch Edit' }),
		closeButton: 'Cancel'
	},
	{
		name: 'the library Create Variation dialog (from the drawer, which closes)',
		arrive: async (page, engine) => {
			await openLibrary(page, engine);
			await card(page).focus();
			await page.keyboard.press('Enter');
			return drawer(page).getByRole('button', { name: 'Variation', exact: true });
		},
		dialog: (page) => page.getByRole('dialog', { name: 'Create Variation' }),
		// The drawer it was opened from is gone: the focus goes back to the track's card.
		returnsTo: card,
		reopen: async (page) => {
			await page.keyboard.press('Enter');
			await expect(drawer(page)).toBeVisible();
		},
		closeButton: 'Cancel'
	}
];

/** Whether the focused element is inside the dialog. */
const focusInside = (dialog: Locator) => dialog.evaluate((d) => d !== document.activeElement && d.contains(document.activeElement));

test.describe('modal dialogs keep the keyboard', () => {
	// Each walks a page and a dialog twice.
	test.describe.configure({ timeout: 90_000 });
	test.beforeEach(({ branch }) => {
		test.skip(branch === 'desktop', 'the dialogs behave the same in both branches');
	});

	for (const c of CASES) {
		test(`${c.name}: focus in, Tab stays inside, focus back on the opener`, async ({ page, engine }) => {
			const opener = await c.arrive(page, engine);
			const returnsTo = c.returnsTo?.(page) ?? opener;
			await opener.focus();
			await page.keyboard.press('Enter');
			const dialog = c.dialog(page);
			await expect(dialog).toBeVisible();
			await expect.poll(() => focusInside(dialog)).toBe(true);

			// Round the dialog both ways, and some more: the focus never leaves it.
			const stops = await dialog.evaluate(
				(d) => d.querySelectorAll('a[href], button:not([disabled]), input, select, textarea, [tabindex="0"]').length
			);
			for (const key of ['Tab', 'Shift+Tab']) {
				for (let i = 0; i < stops + 2; i++) {
					await page.keyboard.press(key);
					expect(await focusInside(dialog), `${key} #${i + 1}`).toBe(true);
				}
			}

			// The page behind is inert: its links take no focus.
			const helpLink = page.getByRole('navigation', { includeHidden: true }).locator('a[href="/help"]');
			expect(await helpLink.evaluate((a: HTMLElement) => (a.focus(), document.activeElement === a))).toBe(false);

			await page.keyboard.press('Escape');
			await expect(dialog).toHaveCount(0);
			await expect(returnsTo).toBeFocused();

			// A button of the dialog closes it the same way.
			await c.reopen?.(page);
			await opener.focus();
			await page.keyboard.press('Enter');
			await expect(dialog).toBeVisible();
			await dialog.getByRole('button', { name: c.closeButton, exact: true }).click();
			await expect(dialog).toHaveCount(0);
			await expect(returnsTo).toBeFocused();
		});
	}

	test('the drawer: Escape closes the export menu, then the drawer, and the card has the focus again', async ({
		page,
		engine
	}) => {
		await openLibrary(page, engine);
		await card(page).focus();
		await page.keyboard.press('Enter');
		const d = drawer(page);
		await expect(d.getByRole('button', { name: 'Close', exact: true })).toBeFocused();
		await d.getByRole('button', { name: 'Export' }).click();
		await expect(d.getByRole('menuitem')).toHaveCount(4);
		await page.keyboard.press('Escape');
		await expect(d.getByRole('menuitem')).toHaveCount(0);
		await expect(d).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(d).toHaveCount(0);
		await expect(card(page)).toBeFocused();
	});

	test('a message shown while the drawer is open is drawn over it, not under its backdrop', async ({ page, engine }) => {
		await page.setViewportSize({ width: 900, height: 600 });
		await page.clock.install();
		await openLibrary(page, engine);
		// The page's clock stops: the toast stays until the test has looked at it.
		await page.clock.pauseAt(await page.evaluate(() => Date.now() + 10_000));
		await card(page).click();
		const d = drawer(page);
		await engine.fault({ method: 'POST', path: `${API}/tracks/trk-1/export`, status: 500, body: 'disk full', times: 1 });
		await d.getByRole('button', { name: 'Export' }).click();
		await d.getByRole('menuitem', { name: 'MP3' }).click();
		const toast = page.getByTestId('toast');
		await expect(toast).toContainText('disk full');
		// It is in the top layer, put there after the drawer: drawn over it. (The page behind the
		// drawer is inert, so the point under the message cannot be hit-tested.)
		expect(await toast.evaluate((t) => t.matches(':popover-open'))).toBe(true);
		await expect(d).toBeVisible();
	});

	test('a question over the drawer: Escape answers it, and the focus goes back into the drawer', async ({ page, engine }) => {
		await openLibrary(page, engine);
		await card(page).focus();
		await page.keyboard.press('Enter');
		const d = drawer(page);
		const remove = d.getByRole('button', { name: 'Delete', exact: true });
		await remove.focus();
		await page.keyboard.press('Enter');
		const question = page.getByRole('alertdialog');
		await expect(question).toBeVisible();
		await expect(question.getByRole('button', { name: 'Cancel' })).toBeFocused();
		await page.keyboard.press('Escape');
		await expect(question).toHaveCount(0);
		await expect(d).toBeVisible();
		await expect(remove).toBeFocused();
		expect(await engine.requestsTo(`${API}/tracks/trk-1`, 'DELETE')).toEqual([]);
	});
});

test.describe('the shortcuts wait for the question', () => {
	test.beforeEach(({ branch }) => {
		test.skip(branch === 'desktop', 'the layout behaves the same in both branches');
	});

	test('a digit with a question open changes nothing and sends nothing; the question is answered on its page', async ({
		page,
		engine
	}) => {
		await openSettingsServers(page, engine);
		await engine.clearRequests();
		await page.getByTestId('server-row').getByRole('button', { name: 'Remove' }).click();
		const question = page.getByRole('alertdialog');
		await expect(question).toContainText('Remove server "Studio GPU"?');
		for (const key of ['6', '2', 'Control+n', 'Control+g', 'Control+Shift+H']) await page.keyboard.press(key);
		await expect(page).toHaveURL(/\/settings$/);
		await expect(question).toBeVisible();
		// Space on the dialog itself is not taken for playback (the layout would suppress its default).
		await page.evaluate(() => {
			const w = window as unknown as { seen: string[] };
			w.seen = [];
			window.addEventListener('keydown', (e) => e.key === ' ' && w.seen.push(`Space:${e.defaultPrevented}`));
		});
		await question.focus();
		await page.keyboard.press('Space');
		expect(await page.evaluate(() => (window as unknown as { seen: string[] }).seen)).toEqual(['Space:false']);
		await expect(question).toBeVisible();
		expect((await engine.requests()).filter((r) => r.method === 'DELETE')).toEqual([]);

		await page.keyboard.press('Escape');
		await expect(question).toHaveCount(0);
		await expect(page.getByTestId('server-row')).toHaveCount(1);
		expect((await engine.requests()).filter((r) => r.method === 'DELETE')).toEqual([]);
		// With the question answered, the shortcuts work again.
		await page.keyboard.press('6');
		await expect(page).toHaveURL(/\/help$/);
	});

	test('typing in a dialog\'s text area: Ctrl+N and Ctrl+Shift+H stay in the dialog', async ({ page, engine }) => {
		await openChat(page, engine);
		await page.getByRole('button', { name: 'Open chat settings' }).click();
		const dialog = page.getByRole('dialog', { name: 'Chat Settings' });
		const prompt = dialog.getByRole('textbox', { name: 'System Prompt' });
		await prompt.fill('');
		await prompt.pressSequentially('Be brief 3');
		for (const key of ['Control+n', 'Control+g', 'Control+Shift+H']) await prompt.press(key);
		await expect(page).toHaveURL(/\/chat$/);
		await expect(prompt).toHaveValue('Be brief 3');
		await expect(prompt).toBeFocused();
		await page.keyboard.press('Escape');
		await expect(dialog).toHaveCount(0);
		await expect(page.getByRole('button', { name: 'Open chat settings' })).toBeFocused();
	});
});

test.describe('dialog placement', () => {
	test.beforeEach(({ branch }) => {
		test.skip(branch === 'desktop', 'the same in both branches');
	});

	for (const size of [
		{ width: 1200, height: 800 },
		{ width: 900, height: 600 }
	]) {
		test(`the Save Session dialog is centred at ${size.width}x${size.height}, below nothing`, async ({ page, engine }) => {
			await page.setViewportSize(size);
			await arrive(page, engine, 'Studio (press 2)');
			await page.getByRole('button', { name: 'Save current session' }).click();
			const panel = page.getByRole('dialog', { name: 'Save Session' }).getByRole('heading', { name: 'Save Session' }).locator('..');
			const box = (await panel.boundingBox())!;
			expect(Math.abs(box.x + box.width / 2 - size.width / 2)).toBeLessThanOrEqual(2);
			expect(Math.abs(box.y + box.height / 2 - size.height / 2)).toBeLessThanOrEqual(2);
		});
	}
});
