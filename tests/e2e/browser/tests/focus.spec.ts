import type { Locator, Page } from '@playwright/test';
import {
	GPU_SERVER,
	completeSetup,
	expect,
	holdHostCommand,
	openPage,
	test,
	withStillClock,
	type Branch,
	type Engine
} from '../support';

// The keyboard focus after each action, in both branches: a control disabled while its action
// runs leaves the focus on a neighbour meanwhile and has it again when it is enabled; a control
// that goes away leaves it on the control that takes its role, the next entry, or the section
// it belongs to; never on the page itself. Every action is taken by the keyboard alone, and
// each row ends with where the focus went.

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

/** Where the focus is: an element that is neither the page itself nor `control`. */
async function expectFocusAway(page: Page, control: Locator) {
	await expect
		.poll(() =>
			control.evaluate((el) => {
				const active = document.activeElement;
				return active !== null && active !== document.body && active !== el && active.isConnected;
			})
		)
		.toBe(true);
}

/**
 * Holds the engine's answer to `method path` while `control` is pressed, checks it is disabled
 * meanwhile with the focus waiting on `waitsOn` (else anywhere but the page and the control),
 * then lets the answer go.
 */
async function pressHeld(engine: Engine, control: Locator, method: string, path: string, waitsOn?: Locator) {
	await engine.fault({ method, path, hold: 'action', times: 1 });
	await press(control);
	await engine.reached('action');
	await expect(control).toBeDisabled();
	if (waitsOn) await expectFocusOn(control.page(), waitsOn);
	else await expectFocusAway(control.page(), control);
	await engine.release('action');
}

/**
 * The Tab order goes on from where the focus is, not from the page's top or end: Shift+Tab
 * (the control may be the page's last) reaches the control just before it.
 */
async function expectTabGoesOn(page: Page) {
	const from = await page.evaluateHandle(() => document.activeElement!);
	await page.keyboard.press('Shift+Tab');
	const before = await from.evaluate((el) => {
		const now = document.activeElement;
		return now !== null && now !== document.body && (el.compareDocumentPosition(now) & Node.DOCUMENT_POSITION_PRECEDING) !== 0;
	});
	expect(before).toBe(true);
}

/**
 * Opens a page by its tab, from a page that asks the engine nothing, once the connection
 * monitor has reached the engine (in the desktop branch, once the host gave its address).
 */
async function openTab(page: Page, engine: Engine, tab: string) {
	await completeSetup(page);
	await openPage(page, '/help');
	await expect.poll(async () => (await engine.requestsTo(`${API}/health`)).length).toBeGreaterThan(0);
	await page.getByRole('link', { name: tab }).click();
}

async function openSettings(page: Page, engine: Engine, servers: Record<string, unknown>[] = [GPU_SERVER]) {
	await engine.setState({ servers });
	await openTab(page, engine, 'Settings (press 5)');
	await expect(page.getByTestId('server-row')).toHaveCount(servers.length);
}

const generateButton = (page: Page) => page.getByRole('button', { name: 'Generate music' });

/** Opens the Studio with a caption, ready to generate. */
async function openStudio(page: Page, engine: Engine) {
	await openTab(page, engine, 'Studio (press 2)');
	await page.getByLabel('Style / Caption').fill('lofi beat');
}

/** Generates one job in the Studio whose result is two variants, and waits for them. */
async function stageVariants(page: Page, engine: Engine) {
	const variant = (n: number) => ({ id: `trk-${n}`, title: `Take ${n}`, genre: 'lofi' });
	await engine.scriptJobs({ statuses: ['queued', 'completed'], result: { variants: [variant(1), variant(2)] } });
	await openStudio(page, engine);
	await press(generateButton(page));
	await expect(page.getByTestId('variant-card')).toHaveCount(2);
}

/** Opens the Library and the drawer of its first track. */
async function openDrawer(page: Page, engine: Engine) {
	await openTab(page, engine, 'Library (press 3)');
	const card = page.getByTestId('track-card').first();
	await expect(card).toBeVisible();
	const title = (await card.getAttribute('aria-label'))!;
	await press(card.getByRole('button', { name: title, exact: true }));
	await expect(page.getByRole('dialog', { name: `Track details for ${title}` })).toBeVisible();
	// Its name follows the track's title.
	return page.getByRole('dialog', { name: /^Track details for / });
}

/** The Publish page of the branch, on its tab `tab`. */
async function openPublish(page: Page, engine: Engine, tab: string) {
	await openTab(page, engine, 'Publish (press 4)');
	await page.getByRole('tab', { name: tab, exact: true }).click();
}

/** A track as the engine lists it. */
function track(n: number, extra: Record<string, unknown> = {}) {
	return {
		id: `t-${n}`,
		title: `Track ${n}`,
		artist: 'Ada',
		genre: 'pop',
		rating: 0,
		duration_seconds: 60,
		created_at: new Date(Date.UTC(2026, 0, 1) - n * 60_000).toISOString(),
		file_format: 'wav',
		audio_url: `${API}/tracks/t-${n}/audio`,
		credits: [],
		...extra
	};
}

const chatField = (page: Page) => page.getByRole('textbox', { name: 'Message input' });
const sse = (event: string, data: unknown) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;

/** Sends a message in a new chat by the keyboard; its reply is held at `reply` until released. */
async function sendHeld(page: Page, engine: Engine) {
	await engine.scriptChat({
		chunks: [sse('chunk', { delta: 'Sure.' }), { hold: 'reply' }, sse('done', { message: { content: '' } })],
		delayMs: 0
	});
	await openTab(page, engine, 'Chat (press 1)');
	await chatField(page).fill('a slow waltz');
	await chatField(page).press('Enter');
	await engine.reached('reply');
	await expect(chatField(page)).toBeDisabled();
}

interface FocusCase {
	name: string;
	/** The branches the row runs in: both unless the page's action is one branch's own. */
	branches?: Branch[];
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
		name: "Settings: a server's Remove, the first then the only one",
		run: async (page, engine) => {
			const spare = { ...GPU_SERVER, id: 'srv-b', name: 'Spare GPU', is_default: false };
			await openSettings(page, engine, [GPU_SERVER, spare]);
			await press(page.getByRole('button', { name: 'Remove Studio GPU' }));
			await answerYes(page, 'Remove');
			await expect(page.getByTestId('server-row')).toHaveCount(1);
			const next = page.getByRole('button', { name: 'Remove Spare GPU' });
			await expectFocusOn(page, next);
			await press(next);
			await answerYes(page, 'Remove');
			await expect(page.getByTestId('server-row')).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('button', { name: 'Add Server' }));
		}
	},
	{
		name: 'Settings: a pointer press while Save Preferences is held: the focus and the scroll stay where the user went',
		run: async (page, engine) => {
			await openSettings(page, engine);
			const save = page.getByRole('button', { name: 'Save preferences' });
			await engine.fault({ method: 'PUT', path: `${API}/settings`, hold: 'action', times: 1 });
			await press(save);
			await engine.reached('action');
			await expect(save).toBeDisabled();
			const heading = page.getByRole('heading', { name: 'About & Updates' });
			await heading.scrollIntoViewIfNeeded();
			const scroller = await heading.evaluateHandle((el) => {
				let at = el.parentElement;
				while (at && at.scrollHeight <= at.clientHeight) at = at.parentElement;
				return at ?? document.scrollingElement!;
			});
			await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
			await heading.click();
			const scrolled = await scroller.evaluate((el) => el.scrollTop);
			expect(scrolled).toBeGreaterThan(0);
			await engine.release('action');
			await expect(save).toBeEnabled();
			await expect(page.getByText('Settings saved')).toBeVisible();
			await expect(save).not.toBeFocused();
			expect(await scroller.evaluate((el) => el.scrollTop)).toBe(scrolled);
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
		branches: ['desktop'],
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
		name: "Publish: a server's Remove, the first then the only one",
		branches: ['desktop'],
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
			const next = page.getByRole('button', { name: 'Remove Beta' });
			await expectFocusOn(page, next);
			await press(next);
			await answerYes(page, 'Remove');
			await expect(next).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('button', { name: '+ Custom Server' }));
		}
	},
	{
		name: 'Library: a track deleted from its drawer',
		run: async (page, engine) => {
			await openTab(page, engine, 'Library (press 3)');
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
			await expectTabGoesOn(page);
		}
	},
	{
		name: 'Chat: a deleted conversation',
		run: async (page, engine) => {
			const at = new Date().toISOString();
			const conv = (id: string, title: string) => ({ id, title, pinned: false, updated_at: at, overrides: {}, messages: [] });
			await engine.setState({ conversations: [conv('c1', 'First'), conv('c2', 'Second')] });
			await openTab(page, engine, 'Chat (press 1)');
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
	},
	{
		name: 'Studio: Generate, while its job runs and after it ends',
		run: async (page, engine) => {
			await engine.scriptJobs({ statuses: [{ status: 'queued', hold: 'job' }, 'completed'] });
			await openStudio(page, engine);
			await press(generateButton(page));
			await expect(page.getByTestId('job-card')).toBeVisible();
			await expect(generateButton(page)).toBeDisabled();
			await expectFocusOn(page, page.getByRole('combobox', { name: 'Number of variants to generate' }));
			await engine.reached('job');
			await engine.release('job');
			await expect(page.getByTestId('job-card')).toHaveCount(0);
			await expectFocusOn(page, generateButton(page));
		}
	},
	{
		name: "Studio: the job's Cancel",
		run: async (page, engine) => {
			await engine.scriptJobs({ statuses: ['queued', 'running'] });
			await openStudio(page, engine);
			await press(generateButton(page));
			await press(page.getByTestId('job-card').getByRole('button', { name: 'Cancel' }));
			await expect(page.getByTestId('job-card')).toHaveCount(0);
			await expectFocusOn(page, generateButton(page));
			await expectTabGoesOn(page);
		}
	},
	{
		name: "Studio: a variant's Remove, then the last one's",
		run: async (page, engine) => {
			await stageVariants(page, engine);
			const cards = page.getByTestId('variant-card');
			await press(cards.first().getByRole('button', { name: 'Remove' }));
			await expect(cards).toHaveCount(1);
			await expect(page.getByRole('textbox', { name: 'Rename variant' })).toHaveValue('Take 2');
			await expectFocusOn(page, cards.first().getByRole('button', { name: 'Remove' }));
			await press(cards.first().getByRole('button', { name: 'Remove' }));
			await expect(cards).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('heading', { level: 1, name: 'Studio Session' }));
		}
	},
	{
		name: 'Studio: Save Selected',
		run: async (page, engine) => {
			await stageVariants(page, engine);
			const save = page.getByRole('button', { name: 'Save 2 selected variants' });
			await press(save);
			await expect(page.getByText('Saved to library')).toHaveCount(2);
			await expect(save).toHaveCount(0);
			await expectFocusOn(page, generateButton(page));
		}
	},
	{
		name: "Library: the drawer's Edit, Save Changes held, and the edit's Cancel",
		run: async (page, engine) => {
			const drawer = await openDrawer(page, engine);
			const edit = drawer.getByRole('button', { name: 'Edit', exact: true });
			await press(edit);
			const form = drawer.getByRole('form', { name: 'Edit track details' });
			await expectFocusOn(page, form.getByLabel('Title'));
			await form.getByLabel('Title').fill('Renamed');
			await pressHeld(engine, form.getByRole('button', { name: 'Save Changes' }), 'PUT', `${API}/tracks/*`, form);
			await expect(form).toHaveCount(0);
			await expectFocusOn(page, edit);
			await press(edit);
			await press(form.getByRole('button', { name: 'Cancel' }));
			await expect(form).toHaveCount(0);
			await expectFocusOn(page, edit);
		}
	},
	{
		name: "Library: the drawer's lyrics sync, held",
		run: async (page, engine) => {
			await engine.setState({ tracks: [track(1, { lyrics: 'Walking slow\nin the rain' })] });
			const drawer = await openDrawer(page, engine);
			// The same button, named for what it does next.
			const button = drawer.getByRole('button', { name: /^(Gen Synced|Generating\.\.\.|Regen LRC)$/ });
			await pressHeld(engine, button, 'POST', `${API}/tracks/t-1/generate-lrc`);
			await expect(button).toHaveText('Regen LRC');
			await expectFocusOn(page, button);
		}
	},
	{
		name: 'Library: "Remove credit", the last row then the only one',
		run: async (page, engine) => {
			const credits = [
				{ name: 'Ada', role: 'producer' },
				{ name: 'Bo', role: 'lyricist' }
			];
			await engine.setState({ tracks: [track(1, { credits })] });
			const drawer = await openDrawer(page, engine);
			await press(drawer.getByRole('button', { name: 'Show (2)' }));
			const remove = drawer.getByRole('button', { name: 'Remove credit' });
			await press(remove.nth(1));
			await expect(remove).toHaveCount(1);
			await expectFocusOn(page, remove.first());
			await press(remove.first());
			await expect(remove).toHaveCount(0);
			await expectFocusOn(page, drawer.getByRole('button', { name: 'Add Credit' }));
		}
	},
	{
		name: 'Library: Batch Edit\'s "Apply to {n} Tracks"',
		run: async (page, engine) => {
			await openTab(page, engine, 'Library (press 3)');
			await press(page.getByRole('button', { name: 'Enter selection mode' }));
			await press(page.getByRole('button', { name: 'Select', exact: true }).first());
			await press(page.getByRole('button', { name: 'Edit Selected' }));
			const dialog = page.getByRole('dialog', { name: 'Batch Edit' });
			await dialog.getByLabel('Genre').fill('jazz');
			await press(dialog.getByRole('button', { name: 'Apply to 1 Track' }));
			await expect(dialog).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('button', { name: 'Enter selection mode' }));
			await expectTabGoesOn(page);
		}
	},
	{
		name: 'Library: Clear Filters',
		run: async (page, engine) => {
			await openTab(page, engine, 'Library (press 3)');
			const search = page.getByRole('searchbox', { name: 'Search tracks' });
			await search.fill('nothing like this');
			const clear = page.getByRole('button', { name: 'Clear Filters' });
			await press(clear);
			await expect(clear).toHaveCount(0);
			await expect(page.getByTestId('track-card')).toHaveCount(3);
			await expectFocusOn(page, search);
		}
	},
	{
		name: 'Library: "Next page" onto the last page',
		run: async (page, engine) => {
			await engine.setState({ tracks: Array.from({ length: 25 }, (_, i) => track(i + 1)) });
			await openTab(page, engine, 'Library (press 3)');
			const next = page.getByRole('button', { name: 'Next page' });
			await press(next);
			await expect(page.getByText('Page 2 of 2')).toBeVisible();
			await expect(next).toBeDisabled();
			await expectFocusOn(page, page.getByRole('button', { name: 'Go to page 2' }));
			await expectTabGoesOn(page);
		}
	},
	{
		name: "Settings: a server's Default",
		run: async (page, engine) => {
			const spare = { ...GPU_SERVER, id: 'srv-b', name: 'Spare GPU', is_default: false };
			await openSettings(page, engine, [GPU_SERVER, spare]);
			const makeDefault = page.getByRole('button', { name: 'Set Spare GPU as default' });
			await press(makeDefault);
			await expect(makeDefault).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('button', { name: 'Edit Spare GPU' }));
		}
	},
	{
		name: "Settings: the server form's Cancel, after Add Server and after a server's Edit",
		run: async (page, engine) => {
			await openSettings(page, engine);
			const form = page.getByRole('form', { name: /^(Add|Edit) Server$/ });
			for (const opener of [page.getByRole('button', { name: 'Add Server' }), page.getByRole('button', { name: 'Edit Studio GPU' })]) {
				await press(opener);
				await press(form.getByRole('button', { name: 'Cancel' }));
				await expect(form).toHaveCount(0);
				await expectFocusOn(page, opener);
			}
		}
	},
	{
		name: 'Settings: "Add ACE Music Cloud"',
		run: async (page, engine) => {
			await openSettings(page, engine);
			const button = page.getByRole('button', { name: /^(Add ACE Music Cloud|Adding\.\.\.)$/ });
			const section = page.getByRole('region', { name: 'Generation Servers' });
			await pressHeld(engine, button, 'POST', `${API}/servers/add-preset/ace-music-cloud`, section);
			await expect(page.getByTestId('server-row')).toHaveCount(2);
			await expectFocusOn(page, button);
			// The section held the focus for a while only: it is not one more stop of the Tab order.
			await expect(section).not.toHaveAttribute('tabindex');
		}
	},
	{
		name: 'Settings: Regenerate',
		run: async (page, engine) => {
			const config = (await engine.state()).server_config as Record<string, unknown>;
			await engine.setState({ server_config: { ...config, auth_mode: 'open', api_key: 'pk_old', api_key_set: true } });
			await openSettings(page, engine);
			const button = page.getByRole('button', { name: /^(Regenerate|Regenerating\.\.\.)$/ });
			await pressHeld(engine, button, 'POST', `${API}/server-config/generate-api-key`);
			await expect(page.getByText('API key regenerated')).toBeVisible();
			await expectFocusOn(page, button);
		}
	},
	{
		name: "Settings: the sharing mode's radio, held",
		run: async (page, engine) => {
			await openSettings(page, engine);
			const group = page.getByRole('radiogroup', { name: 'Backend access mode' });
			await group.getByRole('radio').first().focus();
			await engine.fault({ method: 'PUT', path: `${API}/server-config`, hold: 'action', times: 1 });
			await page.keyboard.press('ArrowDown');
			await engine.reached('action');
			await expect(group.getByRole('radio').nth(1)).toBeDisabled();
			await expectFocusOn(page, group);
			await engine.release('action');
			await expect(group.getByRole('radio').nth(1)).toBeChecked();
			await expectFocusOn(page, group.getByRole('radio').nth(1));
		}
	},
	{
		name: 'Publish: "Remove credit", the last row then the only one',
		run: async (page, engine) => {
			await openPublish(page, engine, 'Publish');
			const add = page.getByRole('button', { name: '+ Add Credit' });
			await press(add);
			await press(add);
			const remove = page.getByRole('button', { name: 'Remove credit' });
			await expect(remove).toHaveCount(2);
			await press(remove.nth(1));
			await expect(remove).toHaveCount(1);
			await expectFocusOn(page, remove.first());
			await press(remove.first());
			await expect(remove).toHaveCount(0);
			await expectFocusOn(page, add);
		}
	},
	{
		name: "Publish: the add form's Cancel",
		branches: ['desktop'],
		run: async (page, engine) => {
			await openPublish(page, engine, 'Servers');
			const opener = page.getByRole('button', { name: '+ Custom Server' });
			await press(opener);
			const form = page.getByRole('group', { name: 'Add a publishing server' });
			await press(form.getByRole('button', { name: 'Cancel' }));
			await expect(form).toHaveCount(0);
			await expectFocusOn(page, opener);
			await expectTabGoesOn(page);
		}
	},
	{
		name: 'Library: Delete Selected, answered',
		run: async (page, engine) => {
			await openTab(page, engine, 'Library (press 3)');
			await expect(page.getByTestId('track-card')).toHaveCount(3);
			await press(page.getByRole('button', { name: 'Enter selection mode' }));
			await press(page.getByRole('button', { name: 'Select All' }));
			await press(page.getByRole('button', { name: 'Delete Selected' }));
			await answerYes(page, 'Delete');
			await expect(page.getByTestId('track-card')).toHaveCount(0);
			await expectFocusOn(page, page.getByRole('button', { name: 'Enter selection mode' }));
		}
	},
	{
		name: "Chat: a message's Delete, pressed twice",
		run: async (page, engine) => {
			const at = new Date().toISOString();
			const messages = ['one', 'two', 'three'].map((content, i) => ({ role: i % 2 === 0 ? 'user' : 'assistant', content }));
			await engine.setState({ conversations: [{ id: 'c1', title: 'Keys', pinned: false, updated_at: at, overrides: {}, messages }] });
			await page.clock.install();
			await openTab(page, engine, 'Chat (press 1)');
			const shown = page.getByRole('log', { name: 'Chat messages' }).getByRole('article');
			await expect(shown).toHaveCount(3);
			// The message's actions show once it has the focus.
			await shown.nth(2).focus();
			await withStillClock(page, async () => {
				await press(shown.nth(2).getByRole('button', { name: 'Delete message' }));
				const armed = shown.nth(2).getByRole('button', { name: 'Confirm delete message' });
				await expect(armed).toBeFocused();
				await page.keyboard.press('Enter');
			});
			await expect(shown).toHaveCount(2);
			await expectFocusOn(page, chatField(page));
		}
	},
	{
		name: "Studio: a session's Delete, the first then the only one",
		run: async (page, engine) => {
			await engine.setState({
				sessions: [
					{ id: 's1', name: 'First', parameters: { genre: 'jazz' }, updated_at: '2026-01-05T15:07:00.000Z' },
					{ id: 's2', name: 'Second', parameters: { genre: 'funk' }, updated_at: '2026-01-04T15:07:00.000Z' }
				]
			});
			await openStudio(page, engine);
			await press(page.getByRole('button', { name: 'Sessions', exact: true }));
			await expect(page.getByTestId('session-count')).toHaveText('2 saved');
			await press(page.getByRole('button', { name: 'Delete session First' }));
			await answerYes(page, 'Delete');
			await expect(page.getByTestId('session-count')).toHaveText('1 saved');
			const next = page.getByRole('button', { name: 'Delete session Second' });
			await expectFocusOn(page, next);
			await press(next);
			await answerYes(page, 'Delete');
			await expect(page.getByTestId('session-count')).toHaveText('0 saved');
			await expectFocusOn(page, page.getByRole('button', { name: 'Save current session' }));
		}
	},
	{
		name: 'Studio: Enhance, held',
		run: async (page, engine) => {
			await openStudio(page, engine);
			const button = page.getByRole('button', { name: 'Enhance caption with AI' });
			const section = page.getByRole('region', { name: 'Parameters' });
			await pressHeld(engine, button, 'POST', `${API}/enhance-caption`, section);
			await expect(page.getByLabel('Style / Caption')).toHaveValue(/rich production/);
			await expectFocusOn(page, button);
			await expect(section).not.toHaveAttribute('tabindex');
		}
	},
	{
		name: 'Chat: the message field after a reply, once the focus waited on the messages',
		run: async (page, engine) => {
			await sendHeld(page, engine);
			await expectFocusOn(page, page.getByRole('log', { name: 'Chat messages' }));
			await engine.release('reply');
			await expect(chatField(page)).toBeEnabled();
			await expectFocusOn(page, chatField(page));
			// The next message goes into the field, not to the page's shortcuts.
			await page.keyboard.type('make it 2 minutes');
			await expect(chatField(page)).toHaveValue('make it 2 minutes');
			await expect(page).toHaveURL(/\/chat$/);
		}
	},
	{
		name: 'Chat: the focus moved during the turn stays where it went',
		run: async (page, engine) => {
			await sendHeld(page, engine);
			const tune = page.getByRole('button', { name: 'Open chat settings' });
			await tune.focus();
			await engine.release('reply');
			await expect(chatField(page)).toBeEnabled();
			await expect(page.getByRole('log', { name: 'Chat messages' }).getByRole('article')).toHaveCount(2);
			await expectFocusOn(page, tune);
		}
	}
];

test.describe('the focus after an action', () => {
	for (const c of CASES) {
		test(c.name, async ({ page, engine, branch }) => {
			const branches = c.branches ?? ['browser', 'desktop'];
			test.skip(!branches.includes(branch), `the ${branches.join(' and ')} branch's own action`);
			await c.run(page, engine);
		});
	}
});
