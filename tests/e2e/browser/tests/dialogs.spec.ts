import type { Locator, Page } from '@playwright/test';
import { GPU_SERVER as SERVER, completeSetup, expect, openPage, test, withStillClock, type Engine } from '../support';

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

/**
 * Whether Chromium's accessibility tree holds a node of `role` (not ignored: an inert node is)
 * whose text is `text`: what a screen reader hears.
 */
async function announced(page: Page, role: 'alert' | 'status', text: string): Promise<boolean> {
	const cdp = await page.context().newCDPSession(page);
	try {
		const { nodes } = (await cdp.send('Accessibility.getFullAXTree')) as {
			nodes: { nodeId: string; parentId?: string; ignored: boolean; role?: { value: string }; name?: { value: string } }[];
		};
		const byId = new Map(nodes.map((n) => [n.nodeId, n]));
		// Plain containers between the text and its region are left out of the tree (ignored);
		// the region itself is not, unless it is inert.
		const insideRole = (n: (typeof nodes)[number]) => {
			for (let at = n.parentId && byId.get(n.parentId); at; at = at.parentId ? byId.get(at.parentId) : undefined) {
				if (at.role?.value === role) return !at.ignored;
			}
			return false;
		};
		return nodes.some((n) => !n.ignored && n.role?.value === 'StaticText' && n.name?.value === text && insideRole(n));
	} finally {
		await cdp.detach();
	}
}

interface MessageOverDialog {
	name: string;
	/** Opens the page and the dialog; answers it. */
	open: (page: Page, engine: Engine) => Promise<Locator>;
	/** Makes the page show its message while the dialog stays open. */
	act: (page: Page, engine: Engine, dialog: Locator) => Promise<void>;
	message: (page: Page) => Locator;
	role: 'alert' | 'status';
	text: string;
}

const openDrawer = async (page: Page, engine: Engine) => {
	await openLibrary(page, engine);
	await card(page).click();
	return drawer(page);
};

const MESSAGES_OVER_DIALOGS: MessageOverDialog[] = [
	{
		name: 'a failed rating over the track drawer',
		open: openDrawer,
		act: async (_page, engine, d) => {
			await engine.fault({ method: 'PUT', path: `${API}/tracks/trk-1`, status: 500, times: 1 });
			await d.getByRole('button', { name: 'Rate 2 of 5' }).click();
		},
		message: (page) => page.getByTestId('toast'),
		role: 'alert',
		text: 'Failed to rate track'
	},
	{
		name: 'a saved edit over the track drawer',
		open: openDrawer,
		act: async (_page, _engine, d) => {
			await d.getByRole('button', { name: 'Edit', exact: true }).click();
			await d.getByRole('button', { name: 'Save Changes' }).click();
		},
		message: (page) => page.getByTestId('toast'),
		role: 'status',
		text: 'Track updated'
	},
	{
		name: 'an export over the track drawer',
		open: openDrawer,
		act: async (_page, _engine, d) => {
			await d.getByRole('button', { name: 'Export' }).click();
			await d.getByRole('menuitem', { name: 'MP3' }).click();
		},
		message: (page) => page.getByTestId('toast'),
		role: 'status',
		text: 'Exported as MP3'
	},
	{
		name: 'an empty batch edit over Batch Edit',
		open: async (page, engine) => {
			await openLibrary(page, engine);
			await page.getByRole('button', { name: 'Enter selection mode' }).click();
			await page.getByRole('button', { name: 'Select All' }).click();
			await page.getByRole('button', { name: 'Edit Selected' }).click();
			return page.getByRole('dialog', { name: 'Batch Edit' });
		},
		act: async (_page, _engine, dialog) => {
			await dialog.getByRole('button', { name: /^Apply/ }).click();
		},
		message: (page) => page.getByTestId('toast'),
		role: 'alert',
		text: 'No fields to update'
	},
	{
		name: 'a failed variation over Create Variation',
		open: async (page, engine) => {
			const d = await openDrawer(page, engine);
			await d.getByRole('button', { name: 'Variation' }).click();
			// The drawer has slid out and left: the variation dialog is the only one open.
			await expect(d).toHaveCount(0);
			return page.getByRole('dialog', { name: 'Create Variation' });
		},
		act: async (_page, engine, dialog) => {
			await engine.fault({ method: 'POST', path: `${API}/tracks/trk-1/variation`, status: 503, body: 'queue full', times: 1 });
			await dialog.getByRole('button', { name: 'Generate Variation' }).click();
		},
		message: (page) => page.getByTestId('toast'),
		role: 'alert',
		text: 'Variation failed: queue full'
	},
	{
		name: 'a failed save over Save Session',
		open: async (page, engine) => {
			await arrive(page, engine, 'Studio (press 2)');
			await page.getByRole('button', { name: 'Save current session' }).click();
			const dialog = page.getByRole('dialog', { name: 'Save Session' });
			await dialog.getByLabel('Session Name').fill('Synthwave EP');
			return dialog;
		},
		act: async (_page, engine, dialog) => {
			await engine.fault({ method: 'POST', path: `${API}/sessions`, status: 500, body: 'db locked', times: 1 });
			await dialog.getByRole('button', { name: 'Save Session' }).click();
		},
		message: (page) => page.getByTestId('session-message'),
		role: 'status',
		text: 'Failed to save session'
	},
	{
		name: "a failed turn's banner over Chat Settings",
		open: async (page, engine) => {
			await engine.scriptChat({ chunks: [{ hold: 'error' }, `event: error\ndata: ${JSON.stringify({ error: 'The model crashed' })}\n\n`], delayMs: 0, reply: '' });
			await openChat(page, engine);
			const input = page.getByRole('textbox', { name: 'Message input' });
			await input.fill('try');
			await input.press('Enter');
			await engine.reached('error');
			await page.getByRole('button', { name: 'Open chat settings' }).click();
			return page.getByRole('dialog', { name: 'Chat Settings' });
		},
		act: async (_page, engine) => {
			await engine.release('error');
		},
		message: (page) => page.getByRole('alert').filter({ hasText: 'The model crashed' }),
		role: 'alert',
		text: 'The model crashed'
	}
];

test.describe('a page message over an open dialog', () => {
	test.beforeEach(({ branch }) => {
		test.skip(branch === 'desktop', 'the dialogs behave the same in both branches');
	});

	for (const c of MESSAGES_OVER_DIALOGS) {
		test(`${c.name}: seen, announced and clickable, the dialog stays`, async ({ page, engine }) => {
			await page.setViewportSize({ width: 900, height: 600 });
			await page.clock.install();
			const dialog = await c.open(page, engine);
			await expect(dialog).toBeVisible();
			await withStillClock(page, async () => {
				await c.act(page, engine, dialog);
				const message = c.message(page);
				await expect(message).toHaveText(c.text);
				await expect(message).toHaveAttribute('role', c.role);
				await expect.poll(() => announced(page, c.role, c.text), { message: 'not in the accessibility tree' }).toBe(true);
				// Drawn over the dialog: the point in its middle is its own, and a click there is its own.
				const box = (await message.boundingBox())!;
				const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
				await page.evaluate(() => {
					const w = window as unknown as { clicked: Element[] };
					w.clicked = [];
					document.addEventListener('click', (e) => w.clicked.push(e.target as Element), { capture: true });
				});
				await page.mouse.click(x, y);
				const target = await page.evaluate(() => (window as unknown as { clicked: Element[] }).clicked.map((el) => el.closest('[data-testid], [role="alert"]')?.textContent?.trim() ?? el.tagName));
				expect(target).toEqual([c.text]);
				await expect(dialog).toBeVisible();
			});
			await expect(dialog).toBeVisible();
		});
	}
});
