import type { Locator, Page } from '@playwright/test';
import { GPU_SERVER, completeSetup, expect, holdHostCommand, openPage, test, type Branch, type Engine } from '../support';

// The keyboard focus after each action: a control disabled while its action runs has the focus
// again when it is enabled, and a control that goes away leaves it on the nearest sensible
// control, never on the page itself. Every action is taken by the keyboard alone.

const API = '/api/v1/studio';

/** What has the focus: never the page itself. */
async function expectFocusOn(page: Page, target: Locator) {
	await expect(target).toBeFocused();
	expect(await page.evaluate(() => document.activeElement === document.body)).toBe(false);
}

/** Focuses `control` and presses Enter on it. */
async function press(control: Locator) {
	await control.focus();
	await control.press('Enter');
}

/** Answers the yes/no question on screen by the keyboard. */
async function answerYes(page: Page, label: string) {
	const question = page.getByRole('alertdialog');
	await question.getByRole('button', { name: label, exact: true }).focus();
	await page.keyboard.press('Enter');
	await expect(question).toHaveCount(0);
}

/**
 * Holds the engine's answer to `method path` while `control` is pressed, checks it is disabled
 * meanwhile, then lets the answer go.
 */
async function pressHeld(engine: Engine, control: Locator, method: string, path: string) {
	await engine.fault({ method, path, hold: 'action', times: 1 });
	await press(control);
	await engine.reached('action');
	await expect(control).toBeDisabled();
	await engine.release('action');
}

async function openSettings(page: Page, engine: Engine) {
	await engine.setState({ servers: [GPU_SERVER] });
	await completeSetup(page);
	await openPage(page, '/help');
	await expect.poll(async () => (await engine.requestsTo(`${API}/health`)).length).toBeGreaterThan(0);
	await page.getByRole('link', { name: 'Settings (press 5)' }).click();
	await expect(page.getByTestId('server-row')).toHaveCount(1);
}

interface FocusCase {
	name: string;
	branch?: Branch;
	run: (page: Page, engine: Engine) => Promise<void>;
}

const CASES: FocusCase[] = [
	{
		name: "Settings: a server's Test",
		run: async (page, engine) => {
			await openSettings(page, engine);
			const button = page.getByTestId('server-row').getByRole('button', { name: 'Test Studio GPU' });
			await pressHeld(engine, button, 'POST', `${API}/servers/srv-a/test`);
			await expectFocusOn(page, button);
		}
	},
	{
		name: 'Settings: Check All',
		run: async (page, engine) => {
			await openSettings(page, engine);
			const button = page.getByRole('button', { name: /^(Check All|Checking\.\.\.)$/ });
			await pressHeld(engine, button, 'POST', `${API}/servers/check-all`);
			await expectFocusOn(page, button);
		}
	},
	{
		name: 'Settings: Save Preferences',
		run: async (page, engine) => {
			await openSettings(page, engine);
			const button = page.getByRole('button', { name: 'Save preferences' });
			await pressHeld(engine, button, 'PUT', `${API}/settings`);
			await expectFocusOn(page, button);
		}
	},
	{
		name: 'Settings: Reconnect',
		run: async (page, engine) => {
			await openSettings(page, engine);
			const button = page.getByRole('button', { name: 'Reconnect to backend' });
			await pressHeld(engine, button, 'GET', `${API}/gpu-status`);
			await expectFocusOn(page, button);
		}
	},
	{
		name: 'Settings: Check for Updates',
		run: async (page, engine) => {
			await openSettings(page, engine);
			const button = page.getByRole('button', { name: /^(Check for Updates|Checking\.\.\.)$/ });
			await pressHeld(engine, button, 'GET', `${API}/check-updates`);
			await expectFocusOn(page, button);
		}
	},
	{
		name: "Settings: a new server's Add, which closes its form",
		run: async (page, engine) => {
			await openSettings(page, engine);
			const opener = page.getByRole('button', { name: 'Add Server' });
			await press(opener);
			const form = page.getByRole('form', { name: 'Add Server' });
			await form.getByLabel('URL').fill('http://10.0.0.9:8000');
			await pressHeld(engine, form.getByRole('button', { name: /^(Add|Saving\.\.\.)$/ }), 'POST', `${API}/servers`);
			await expect(form).toHaveCount(0);
			await expectFocusOn(page, opener);
		}
	},
	{
		name: "Settings: the last server removed leaves the focus on the page's heading",
		run: async (page, engine) => {
			await openSettings(page, engine);
			await press(page.getByRole('button', { name: 'Remove Studio GPU' }));
			await answerYes(page, 'Remove');
			await expect(page.getByTestId('server-row')).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('heading', { level: 1, name: 'Settings' }));
		}
	},
	{
		name: 'Set-up: Test',
		run: async (page, engine) => {
			await page.goto('/setup');
			await press(page.getByRole('button', { name: 'Get Started' }));
			await press(page.getByRole('button', { name: 'Connect to Server', exact: true }));
			await page.getByLabel('Server URL').fill(engine.url);
			const button = page.getByRole('button', { name: 'Test' });
			await pressHeld(engine, button, 'GET', '/health');
			await expect(page.getByText('Connected successfully')).toBeVisible();
			await expectFocusOn(page, button);
		}
	},
	{
		name: 'Publish: Add Server, which closes its form',
		branch: 'desktop',
		run: async (page) => {
			await completeSetup(page);
			await openPage(page, '/publish');
			await page.getByRole('tab', { name: 'Servers', exact: true }).click();
			await press(page.getByRole('button', { name: '+ Custom Server' }));
			await page.getByLabel('Server Name', { exact: true }).fill('Mine');
			await page.getByLabel('URL', { exact: true }).fill('https://mine.example');
			const release = await holdHostCommand(page, 'add_publish_server');
			const add = page.getByRole('button', { name: 'Add Server' });
			await press(add);
			await expect(page.getByRole('button', { name: 'Adding...' })).toBeDisabled();
			await release();
			await expect(page.getByLabel('Server Name', { exact: true })).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('list', { name: 'Publishing servers' }));
		}
	},
	{
		name: "Publish: a server's Remove",
		branch: 'desktop',
		run: async (page) => {
			await completeSetup(page);
			await openPage(page, '/publish');
			await page.getByRole('tab', { name: 'Servers', exact: true }).click();
			for (const name of ['Alpha', 'Beta']) {
				await page.getByRole('button', { name: '+ Custom Server' }).click();
				await page.getByLabel('Server Name', { exact: true }).fill(name);
				await page.getByLabel('URL', { exact: true }).fill(`https://${name}.example`);
				await page.getByRole('button', { name: 'Add Server' }).click();
				await expect(page.getByText(`https://${name}.example`)).toBeVisible();
			}
			await press(page.getByRole('button', { name: 'Remove Alpha' }));
			await answerYes(page, 'Remove');
			await expect(page.getByRole('button', { name: 'Remove Alpha' })).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('list', { name: 'Publishing servers' }));
		}
	},
	{
		name: 'Library: a track deleted from its drawer',
		run: async (page) => {
			await completeSetup(page);
			await openPage(page, '/library');
			const cards = page.getByTestId('track-card');
			await expect(cards).toHaveCount(3);
			const first = (await cards.first().getAttribute('aria-label'))!;
			await press(cards.first().getByRole('button', { name: first, exact: true }));
			const drawer = page.getByRole('dialog', { name: `Track details for ${first}` });
			await press(drawer.getByRole('button', { name: 'Delete', exact: true }));
			await answerYes(page, 'Delete');
			await expect(drawer).toHaveCount(0);
			await expect(cards).toHaveCount(2);
			const next = (await cards.first().getAttribute('aria-label'))!;
			await expectFocusOn(page, cards.first().getByRole('button', { name: next, exact: true }));
			// The next Tab goes on from there, not from the top of the page.
			await page.keyboard.press('Tab');
			await expect(page.getByRole('link', { name: "Plove's Music Studio home" })).not.toBeFocused();
		}
	},
	{
		name: 'Chat: a deleted conversation',
		run: async (page, engine) => {
			const at = new Date().toISOString();
			const conv = (id: string, title: string) => ({ id, title, pinned: false, updated_at: at, overrides: {}, messages: [] });
			await engine.setState({ conversations: [conv('c1', 'First'), conv('c2', 'Second')] });
			await completeSetup(page);
			await openPage(page, '/chat');
			const row = page.getByRole('button', { name: /^First/ });
			await row.focus();
			await page.keyboard.press('Shift+F10');
			const menu = page.getByRole('menu', { name: 'Conversation actions' });
			await menu.getByRole('menuitem', { name: 'Delete' }).focus();
			await page.keyboard.press('Enter');
			await answerYes(page, 'Delete');
			await expect(row).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('button', { name: /^Second/ }));
		}
	}
];

test.describe('the focus after an action', () => {
	for (const c of CASES) {
		test(c.name, async ({ page, engine, branch }) => {
			test.skip(branch !== (c.branch ?? 'browser'), `checked in the ${c.branch ?? 'browser'} branch`);
			await c.run(page, engine);
		});
	}
});
