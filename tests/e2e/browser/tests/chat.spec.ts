import type { Locator, Page } from '@playwright/test';
import { completeSetup, expect, hostCalls, openPage, pauseClock, test, type Branch, type Engine, withStillClock } from '../support';

const API = '/api/v1/studio';
const ENGINEER_HINT = 'You are The Engineer, a technical music generation specialist.';

interface SeedMessage {
	role: string;
	content: string;
}

/** A conversation as the fake engine stores it; `minutesAgo` orders the list (newest first). */
function conversation(id: string, title: string, minutesAgo: number, extra: Record<string, unknown> = {}) {
	const messages = ((extra.messages as SeedMessage[] | undefined) ?? []).map((m, i) => ({
		id: `${id}-m${i}`,
		timestamp: '2026-01-15T10:00:00.000Z',
		...m
	}));
	return {
		id,
		title,
		pinned: false,
		updated_at: new Date(Date.now() - minutesAgo * 60_000).toISOString(),
		overrides: {},
		...extra,
		messages
	};
}

const sse = (event: string, data: unknown) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;

/** Console lines of the page, for the checks that nothing unexpected was written. */
function consoleOf(page: Page) {
	const lines: string[] = [];
	page.on('console', (m) => {
		if (m.type() === 'error' || m.type() === 'warning') lines.push(`${m.type()}: ${m.text()}`);
	});
	page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
	return lines;
}

/**
 * Opens the chat. In the desktop branch the page's first requests go to the host's engine URL
 * only once the monitor has asked the host for it (before that, to the fixed local address):
 * so the chat is entered from a route without engine requests, after that answer.
 */
async function enterChat(page: Page, branch: Branch) {
	if (branch === 'desktop') {
		await openPage(page, '/no-engine-requests-here');
		await expect.poll(async () => (await hostCalls(page)).some((c) => c.command === 'get_backend_status')).toBe(true);
		await page.getByRole('link', { name: 'Chat (press 1)' }).click();
	} else {
		await openPage(page, '/chat');
	}
	await expect(page).toHaveURL(/\/chat$/);
}

async function openChat(page: Page, branch: Branch) {
	await completeSetup(page);
	await enterChat(page, branch);
}

const bodyOf = (r: { body: string }) => JSON.parse(r.body) as Record<string, unknown>;

/** The engine requests of the chat (health checks left out), as "METHOD path?query". */
async function chatRequests(engine: Engine) {
	return (await engine.requests())
		.filter((r) => r.method !== 'OPTIONS' && r.path.startsWith(API) && !r.path.endsWith('/health'))
		.map((r) => `${r.method} ${r.path.slice(API.length)}${r.query ? `?${r.query}` : ''}`);
}

const rows = (page: Page) => page.getByRole('complementary').getByRole('listitem');

test.describe('the chat frame and its conversations', () => {
	test('with no conversations: the empty sidebar, the header and the empty state', async ({ page, engine, branch }) => {
		const console = consoleOf(page);
		await openChat(page, branch);
		await expect(page).toHaveTitle('Chat - Plovex Studio');
		await expect(page.getByText('No conversations yet.')).toBeVisible();
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Chat');
		await expect(page.getByRole('button', { name: 'Extract parameters and send to Studio' })).toBeDisabled();
		await expect(page.getByRole('heading', { name: "Hi! I'm Plove." })).toBeVisible();
		await expect(page.getByText('ACE-Step 1.5 Turbo')).toBeVisible();
		await expect(page.getByRole('button', { name: /^Start conversation: / })).toHaveCount(3);
		expect((await chatRequests(engine)).sort()).toEqual(['GET /conversations?limit=100', 'GET /models']);
		expect(console).toEqual([]);
	});

	test('the list in its groups, the first conversation opened, and the search with its pause', async ({ page, engine, branch }) => {
		await engine.setState({
			conversations: [
				conversation('c1', 'Jazz night', 1, { messages: [{ role: 'user', content: 'smooth jazz please' }] }),
				conversation('c2', 'Rock anthem', 90, { pinned: true }),
				conversation('c3', '', 60 * 24 * 3)
			]
		});
		await openChat(page, branch);
		const sidebar = page.getByRole('complementary');
		await expect(sidebar.getByText('Pinned')).toBeVisible();
		await expect(rows(page)).toHaveText([/Rock anthem.*1h ago/, /Jazz night.*1 msg.*\|.*1m ago/, /Untitled.*3d ago/]);
		// The engine's first conversation is open.
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Jazz night');
		await expect(page.getByText('1 message', { exact: true })).toBeVisible();
		await expect(page.getByRole('article')).toHaveText(/smooth jazz please/);

		await engine.clearRequests();
		const search = page.getByRole('searchbox', { name: 'Search conversations' });
		// From here the page's clock stands still but for runFor: the pauses between the keys
		// are the test's, however slow the machine. (Its jump of a minute fires no timer of the
		// search, which has none yet.)
		await page.clock.install();
		await page.clock.pauseAt(Date.now() + 60_000);
		// Three keystrokes 30 ms apart, then the rest of the 150 ms pause.
		for (const text of ['r', 'ro', 'roc']) {
			await search.fill(text);
			await page.clock.runFor(30);
		}
		// The sidebar filters at once; the engine is asked once, after the pause.
		await expect(rows(page)).toHaveText([/Rock anthem/]);
		await page.clock.runFor(120);
		await expect.poll(() => chatRequests(engine)).toEqual(['GET /conversations?limit=100&search=roc']);
		// The open conversation is not in the searched list: nothing stays open.
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Chat');

		await search.fill('zzz');
		await expect(sidebar.getByText('No matches found.')).toBeVisible();
		// Blanks filter nothing, and still go to the engine, which matches no title here.
		await search.fill('   ');
		await page.clock.runFor(150);
		await expect.poll(() => chatRequests(engine)).toContain('GET /conversations?limit=100&search=+++');
		await expect(sidebar.getByText('No conversations yet.')).toBeVisible();
	});

	test('while the open conversation loads, the message area says so', async ({ page, engine, branch }) => {
		await engine.setState({
			conversations: [
				conversation('c1', 'Jazz night', 1, { messages: [{ role: 'user', content: 'smooth jazz please' }] }),
				conversation('c2', 'Empty one', 2)
			]
		});
		const log = page.getByRole('log', { name: 'Chat messages' });
		const loading = log.getByRole('status');
		// The visit's first conversation, held on its way.
		await engine.fault({ method: 'GET', path: `${API}/conversations/c1`, hold: 'first', times: 1 });
		await openChat(page, branch);
		await engine.reached('first');
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Jazz night');
		await expect(loading).toHaveText('Loading conversation...');
		await expect(log.getByRole('article')).toHaveCount(0);
		await expect(page.getByRole('heading', { name: "Hi! I'm Plove." })).toHaveCount(0);
		await engine.release('first');
		await expect(log.getByRole('article')).toHaveText([/smooth jazz please/]);
		await expect(loading).toHaveCount(0);
		// Another one, held, then answered empty: the empty state.
		await engine.fault({ method: 'GET', path: `${API}/conversations/c2`, hold: 'second', times: 1 });
		await page.getByRole('complementary').getByRole('button', { name: /Empty one/ }).click();
		await engine.reached('second');
		await expect(loading).toHaveText('Loading conversation...');
		await expect(log.getByRole('article')).toHaveCount(0);
		await engine.release('second');
		await expect(page.getByRole('heading', { name: "Hi! I'm Plove." })).toBeVisible();
		await expect(loading).toHaveCount(0);
	});

	test('pin, rename through the prompt, and delete after the question', async ({ page, engine, branch }) => {
		await engine.setState({
			conversations: [conversation('c1', 'First', 1), conversation('c2', 'Second', 2)]
		});
		await openChat(page, branch);
		await expect(rows(page)).toHaveCount(2);
		await engine.clearRequests();
		const row = (name: string) => page.getByRole('complementary').getByRole('button', { name: new RegExp(name) });
		const menu = page.getByRole('menu', { name: 'Conversation actions' });

		await row('Second').click({ button: 'right' });
		await menu.getByRole('menuitem', { name: 'Pin' }).click();
		await expect(menu).toHaveCount(0);
		await expect(page.getByRole('complementary').getByText('Pinned')).toBeVisible();
		await expect(rows(page)).toHaveText([/Second/, /First/]);

		// Rename: the web view's own prompt, with the current title proposed.
		const answers: (string | null)[] = [null, '   ', '  Late night  '];
		const asked: string[] = [];
		page.on('dialog', async (dialog) => {
			asked.push(`${dialog.type()}: ${dialog.message()} [${dialog.defaultValue()}]`);
			const answer = answers.shift();
			if (answer === null || answer === undefined) await dialog.dismiss();
			else await dialog.accept(answer);
		});
		for (let i = 0; i < 3; i++) {
			await row('First').click({ button: 'right' });
			await menu.getByRole('menuitem', { name: 'Rename' }).click();
		}
		await expect(row('Late night')).toBeVisible();
		expect(asked).toEqual(Array(3).fill('prompt: Rename conversation [First]'));

		// Delete: "No" sends nothing; "Delete" removes it, and the first remaining opens.
		await row('Late night').click({ button: 'right' });
		await menu.getByRole('menuitem', { name: 'Delete' }).click();
		const question = page.getByRole('alertdialog');
		await expect(question).toContainText('Delete "Late night"?');
		await question.getByRole('button', { name: 'Cancel' }).click();
		await expect(rows(page)).toHaveCount(2);
		await row('Late night').click({ button: 'right' });
		await menu.getByRole('menuitem', { name: 'Delete' }).click();
		await question.getByRole('button', { name: 'Delete' }).click();
		await expect(rows(page)).toHaveText([/Second/]);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Second');

		const requests = (await engine.requests()).filter((r) => r.method === 'PUT' || r.method === 'DELETE');
		expect(requests.map((r) => `${r.method} ${r.path.slice(API.length)} ${r.body}`)).toEqual([
			'PUT /conversations/c2 {"pinned":true}',
			'PUT /conversations/c1 {"title":"Late night"}',
			'DELETE /conversations/c1 '
		]);
	});

	test('an agent switch rewrites the system prompt and stores it with the conversation', async ({ page, engine, branch }) => {
		await engine.setState({
			conversations: [conversation('c1', 'Tuned', 1, { overrides: { temperature: 0.4, system_prompt: 'old' } })]
		});
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Tuned');
		await engine.clearRequests();
		const picker = page.getByRole('button', { name: 'Switch agent (current: Plove)' });
		await picker.click();
		await expect(picker).toHaveAttribute('aria-expanded', 'true');
		// Choosing the current agent sends nothing.
		await page.getByRole('option', { name: 'Select Plove' }).click();
		await page.getByRole('button', { name: 'Switch agent (current: Plove)' }).click();
		await page.getByRole('option', { name: 'Select The Engineer' }).click();
		await expect(page.getByRole('button', { name: 'Switch agent (current: The Engineer)' })).toBeVisible();
		await expect.poll(async () => (await engine.requestsTo(`${API}/conversations/c1`, 'PUT')).length).toBe(1);
		const [put] = await engine.requestsTo(`${API}/conversations/c1`, 'PUT');
		expect(bodyOf(put!)).toEqual({ overrides: { temperature: 0.4, system_prompt: ENGINEER_HINT } });
		expect((await engine.requests()).filter((r) => r.method === 'PUT')).toHaveLength(1);
	});

	test('the agent list stays inside the window at every width from 900 px', async ({ page, engine, branch }) => {
		test.slow();
		await engine.setState({ conversations: [conversation('c1', 'A conversation with a title', 1)] });
		await openChat(page, branch);
		const picker = page.getByRole('button', { name: 'Switch agent (current: Plove)' });
		const outside: string[] = [];
		for (const width of [900, 1000, 1024, 1050, 1100, 1125, 1150, 1200, 1400]) {
			await page.setViewportSize({ width, height: 800 });
			await picker.click();
			const list = page.getByRole('listbox', { name: 'Agents' });
			await expect(list).toBeVisible();
			const box = (await list.boundingBox())!;
			if (box.x < 0 || box.x + box.width > width) outside.push(`${width}: ${Math.round(box.x)} to ${Math.round(box.x + box.width)}`);
			await page.keyboard.press('Escape');
			await expect(list).toHaveCount(0);
		}
		expect(outside).toEqual([]);
	});

	test('saved settings go with the next messages, are not stored, and last until the conversation is loaded again', async ({ page, engine, branch }) => {
		await engine.setState({ conversations: [conversation('c1', 'Settings', 1, { overrides: { temperature: 0.3 } })] });
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Settings');
		await page.getByRole('button', { name: 'Open chat settings' }).click();
		const dialog = page.getByRole('dialog', { name: 'Chat Settings' });
		await expect(dialog.getByLabel('Temperature')).toHaveValue('0.3');
		await dialog.getByLabel('System Prompt').fill('  Be brief.  ');
		await dialog.getByLabel('Temperature').fill('5');
		await dialog.getByLabel('Max Tokens').fill('512');
		await dialog.getByRole('button', { name: 'Save Settings' }).click();
		await expect(dialog).toHaveCount(0);

		// "Cancel" keeps them; the next message carries them.
		await page.getByRole('button', { name: 'Open chat settings' }).click();
		await expect(dialog.getByLabel('Max Tokens')).toHaveValue('512');
		await dialog.getByLabel('Max Tokens').fill('');
		await dialog.getByRole('button', { name: 'Cancel' }).click();
		await page.getByRole('textbox', { name: 'Message input' }).fill('hello');
		await page.keyboard.press('Enter');
		await expect(page.getByText('You said: hello')).toBeVisible();
		const [send] = await engine.requestsTo(`${API}/conversations/c1/messages`, 'POST');
		expect(bodyOf(send!)).toEqual({
			content: 'hello',
			role: 'user',
			system_prompt: 'Be brief.',
			temperature: 5,
			max_tokens: 512
		});
		// Saving sent nothing to the engine: the conversation keeps its own overrides.
		expect(await engine.requestsTo(`${API}/conversations/c1`, 'PUT')).toEqual([]);

		// A new visit loads the conversation again, with the overrides the engine holds.
		await enterChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Settings');
		await page.getByRole('button', { name: 'Open chat settings' }).click();
		await expect(dialog.getByLabel('System Prompt')).toHaveValue('');
		await expect(dialog.getByLabel('Temperature')).toHaveValue('0.3');
		await expect(dialog.getByLabel('Max Tokens')).toHaveValue('');
	});

	test('"Send to The Engineer" extracts, shows the values and applies them in the studio', async ({ page, engine, branch }) => {
		await engine.setState({
			conversations: [
				conversation('c1', 'Extract me', 1, {
					messages: [
						{ role: 'user', content: 'energetic rock' },
						{ role: 'assistant', content: 'Sure' }
					]
				})
			]
		});
		await openChat(page, branch);
		await expect(page.getByRole('article')).toHaveCount(2);
		await engine.clearRequests();
		await page.getByRole('button', { name: 'Extract parameters and send to Studio' }).click();
		const dialog = page.getByRole('dialog', { name: 'Send to The Engineer?' });
		await expect(dialog).toContainText('Genre: rock');
		await expect(dialog).toContainText('Tempo: 120');
		await expect(dialog).toContainText('Caption: rock, catchy');
		await expect(dialog).toContainText('Read from 2 messages');
		const [extract] = await engine.requestsTo(`${API}/conversations/c1/extract-params`, 'POST');
		expect(bodyOf(extract!)).toEqual({ message_count: 2 });
		const [put] = await engine.requestsTo(`${API}/conversations/c1`, 'PUT');
		expect(bodyOf(put!)).toEqual({ overrides: { system_prompt: ENGINEER_HINT } });

		await dialog.getByRole('button', { name: 'Apply to Studio' }).click();
		await expect(page).toHaveURL(/\/studio$/);
	});

	test('a failed extraction shows the engine\'s text in the banner for 4 s', async ({ page, engine, branch }) => {
		await engine.setState({ conversations: [conversation('c1', 'Fails', 1)] });
		await engine.fault({ path: `${API}/conversations/c1/extract-params`, status: 503, body: 'LLM offline' });
		await page.clock.install();
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Fails');
		// The page's clock stands still from the click: the banner's 4 s are the test's.
		await pauseClock(page);
		await page.getByRole('button', { name: 'Extract parameters and send to Studio' }).click();
		const banner = page.getByRole('alert');
		await expect(banner).toHaveText('LLM offline');
		// The agent switch still happened.
		await expect(page.getByRole('button', { name: 'Switch agent (current: The Engineer)' })).toBeVisible();
		await page.clock.runFor(3900);
		await expect(banner).toHaveText('LLM offline');
		await page.clock.runFor(200);
		await expect(banner).toHaveCount(0);
	});

	test('Escape closes the innermost layer first', async ({ page, engine, branch }) => {
		await engine.setState({ conversations: [conversation('c1', 'Layers', 1)] });
		await engine.fault({ path: `${API}/conversations/c1/extract-params`, hold: 'extract', status: 200, body: { genre: 'jazz' } });
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Layers');
		// The extraction answers while the settings are open: both dialogs are up.
		await page.getByRole('button', { name: 'Extract parameters and send to Studio' }).click();
		await engine.reached('extract');
		await page.getByRole('button', { name: 'Open chat settings' }).click();
		const settings = page.getByRole('dialog', { name: 'Chat Settings' });
		const extraction = page.getByRole('dialog', { name: 'Send to The Engineer?' });
		await expect(settings).toBeVisible();
		await engine.release('extract');
		await expect(extraction).toBeVisible();
		await expect(settings).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(extraction).toHaveCount(0);
		await expect(settings).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(settings).toHaveCount(0);

		// The agent list and the context menu close on Escape, one layer at a time.
		await page.getByRole('button', { name: /Switch agent/ }).click();
		await expect(page.getByRole('listbox', { name: 'Agents' })).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(page.getByRole('listbox', { name: 'Agents' })).toHaveCount(0);
		await page.getByRole('complementary').getByRole('button', { name: /Layers/ }).click({ button: 'right' });
		await expect(page.getByRole('menu')).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(page.getByRole('menu')).toHaveCount(0);
	});

	test('the agent list: a click anywhere outside only closes it, and a dialog opened over it takes Escape first', async ({
		page,
		branch
	}) => {
		await openChat(page, branch);
		await expect(page.getByRole('heading', { name: "Hi! I'm Plove." })).toBeVisible();
		const picker = page.getByRole('button', { name: 'Switch agent (current: Plove)' });
		const list = page.getByRole('listbox', { name: 'Agents' });
		await picker.click();
		await expect(list).toBeVisible();
		// Its closing layer covers the whole window, not the header alone: a click on a suggestion
		// far below lands on it, and only closes the list.
		const viewport = page.viewportSize()!;
		expect(await page.getByRole('button', { name: 'Close agent picker' }).boundingBox()).toEqual({ x: 0, y: 0, ...viewport });
		const suggestion = (await page.getByRole('button', { name: /^Start conversation: Write a moody/ }).boundingBox())!;
		await page.mouse.click(suggestion.x + suggestion.width / 2, suggestion.y + suggestion.height / 2);
		await expect(list).toHaveCount(0);
		await expect(picker).toHaveAttribute('aria-expanded', 'false');
		await expect(page.getByRole('article')).toHaveCount(0);

		// The settings, opened over the list by the keyboard, take Escape first; then the list.
		await picker.click();
		await expect(list).toBeVisible();
		const tune = page.getByRole('button', { name: 'Open chat settings' });
		await tune.focus();
		await page.keyboard.press('Enter');
		const settings = page.getByRole('dialog', { name: 'Chat Settings' });
		await expect(settings).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(settings).toHaveCount(0);
		await expect(picker).toHaveAttribute('aria-expanded', 'true');
		await expect(tune).toBeFocused();
		await page.keyboard.press('Escape');
		await expect(list).toHaveCount(0);
		// The key stopped at the list: the focus stays where it was.
		await expect(tune).toBeFocused();
	});

	test('the conversation menu opens whole at the pointer, beside the sidebar and over the narrow window\'s overlay', async ({
		page,
		engine,
		branch
	}) => {
		await engine.setState({
			conversations: [conversation('c1', 'First', 1, { messages: [{ role: 'user', content: 'first' }] }), conversation('c2', 'Second', 2)]
		});
		await openChat(page, branch);
		// The first conversation's answer is in: taking it in closes the overlay, opened below.
		await expect(page.getByRole('article')).toHaveText([/first/]);
		const menu = page.getByRole('menu', { name: 'Conversation actions' });

		/** A right click near the row's right end: the menu's corner is at the pointer. */
		async function openNearEnd(row: Locator) {
			const box = (await row.boundingBox())!;
			const at = { x: Math.round(box.x + box.width - 6), y: Math.round(box.y + box.height / 2) };
			await page.mouse.click(at.x, at.y, { button: 'right' });
			await expect(menu).toBeVisible();
			const corner = (await menu.boundingBox())!;
			expect({ x: Math.round(corner.x), y: Math.round(corner.y) }).toEqual(at);
		}
		/** Every entry is where the pointer finds it, to its right end: nothing clips the menu. */
		async function expectWhole() {
			for (const name of ['Pin', 'Rename', 'Delete']) {
				const box = (await menu.getByRole('menuitem', { name }).boundingBox())!;
				const point = { x: box.x + box.width - 3, y: box.y + box.height / 2 };
				expect(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.textContent?.trim(), point)).toBe(name);
			}
		}

		await openNearEnd(page.getByRole('complementary').getByRole('button', { name: /^Second/ }));
		await expectWhole();
		// A click inside it (its own padding) leaves it open; a click elsewhere closes it.
		await menu.click({ position: { x: 6, y: 2 } });
		await expect(menu).toBeVisible();
		await page.getByRole('heading', { level: 1 }).click();
		await expect(menu).toHaveCount(0);

		await page.setViewportSize({ width: 900, height: 600 });
		await page.getByRole('button', { name: 'Open sidebar' }).click();
		const overlay = page.getByRole('dialog', { name: 'Conversation sidebar' });
		await openNearEnd(overlay.getByRole('button', { name: /^Second/ }));
		await expectWhole();
		await page.keyboard.press('Escape');
		await expect(menu).toHaveCount(0);
		await expect(overlay).toBeVisible();
	});

	test('a narrow window shows the sidebar as an overlay', async ({ page, engine, branch }) => {
		await page.setViewportSize({ width: 900, height: 600 });
		await engine.setState({
			conversations: [conversation('c1', 'One', 1, { messages: [{ role: 'user', content: 'first' }] }), conversation('c2', 'Two', 2)]
		});
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('One');
		// The first conversation's answer is in (its message shows): taking it in clears the
		// overlay's flag, so the overlay is opened only after it.
		await expect(page.getByRole('article')).toHaveText([/first/]);
		await expect(page.getByRole('complementary')).toBeHidden();
		const open = page.getByRole('button', { name: 'Open sidebar' });
		await expect(open).toHaveAttribute('title', 'Open conversation sidebar');
		await open.click();
		const overlay = page.getByRole('dialog', { name: 'Conversation sidebar' });
		await expect(overlay).toBeVisible();
		const box = await overlay.getByTestId('sidebar-panel').boundingBox();
		expect(box!.width).toBeLessThanOrEqual(0.9 * 900);
		await page.getByRole('button', { name: 'Close sidebar' }).click({ position: { x: 880, y: 300 } });
		await expect(overlay).toHaveCount(0);
		// Opening a conversation closes it too.
		await open.click();
		await overlay.getByRole('button', { name: /Two/ }).click();
		await expect(overlay).toHaveCount(0);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Two');
		await page.setViewportSize({ width: 1200, height: 800 });
		await expect(page.getByRole('complementary')).toBeVisible();
		await expect(open).toBeHidden();
	});
});

test.describe('the streamed turn and the message view', () => {
	const input = (page: Page) => page.getByRole('textbox', { name: 'Message input' });
	const messages = (page: Page) => page.getByRole('log', { name: 'Chat messages' }).getByRole('article');

	const LONG_PROMPT = 'A long prompt about a slow-burning ballad with brushed drums, a warm upright bass and a late key change';

	/**
	 * Opens the conversation `title` (messages "zero" and "one") on the test's clock, sets the
	 * engine's `faults` and sends a long prompt: the turn fails with the first fault's status, and
	 * the prompt stays in the list, not sent.
	 */
	async function failedTurn(page: Page, engine: Engine, branch: Branch, title: string, faults: Record<string, unknown>[]) {
		await engine.setState({
			conversations: [
				conversation('c1', title, 1, {
					messages: [
						{ role: 'user', content: 'zero' },
						{ role: 'assistant', content: 'one' }
					]
				})
			]
		});
		await page.clock.install();
		await openChat(page, branch);
		await expect(messages(page)).toHaveCount(2);
		for (const fault of faults) await engine.fault(fault);
		await input(page).fill(LONG_PROMPT);
		await withStillClock(page, async () => {
			await input(page).press('Enter');
			await expect(page.getByRole('alert')).toHaveText(`Stream failed: ${faults[0]!.status}`);
		});
		await expect(messages(page)).toHaveText([/zero/, /one/, new RegExp(`Not sent.*${LONG_PROMPT}`, 's')]);
	}


	test('a streamed reply grows in place, becomes a message, and names a new conversation', async ({ page, engine, branch }) => {
		const console = consoleOf(page);
		const pieces = ['## Pl', 'an\n\n- a **bo', 'ld** hook\n- four bars'];
		const [head, middle, last] = pieces.map((p) => sse('chunk', { delta: p }));
		await engine.scriptChat({
			chunks: [head, middle, { hold: 'last words' }, last, sse('done', { message: { content: '' } })],
			delayMs: 0
		});
		await openChat(page, branch);
		await input(page).fill('first line');
		await input(page).press('Shift+Enter');
		await input(page).pressSequentially('second line');
		await expect(input(page)).toHaveValue('first line\nsecond line');
		await input(page).press('Enter');

		// While the turn runs (the stream held before its last words): the field and button
		// are disabled, the reply grows as Markdown.
		await expect(page.getByRole('log', { name: 'Chat messages' }).locator('h2')).toHaveText('Plan');
		await expect(input(page)).toBeDisabled();
		await expect(page.getByRole('button', { name: 'Sending message' })).toBeDisabled();
		await expect(input(page)).toHaveValue('');
		await expect(messages(page).first()).toContainText('first line');
		await expect(page.getByText('four bars')).toHaveCount(0);
		await engine.release('last words');
		await expect(page.getByText('four bars')).toBeVisible();
		await expect(page.getByRole('button', { name: 'Send message' })).toBeEnabled();
		await expect(messages(page)).toHaveCount(2);
		await expect(messages(page).nth(1).locator('strong')).toHaveText('bold');
		// The first message names the conversation; the sidebar is listed again.
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('first line\nsecond line');
		await expect(page.getByText('2 messages', { exact: true })).toBeVisible();

		const log = (await chatRequests(engine)).filter((r) => !r.startsWith('GET /models'));
		expect(log).toEqual([
			'GET /conversations?limit=100',
			'POST /conversations',
			'GET /conversations/conv-1',
			expect.stringMatching(/^(PUT \/conversations\/conv-1|POST \/conversations\/conv-1\/messages)$/),
			expect.stringMatching(/^(PUT \/conversations\/conv-1|POST \/conversations\/conv-1\/messages)$/),
			'GET /conversations?limit=100'
		]);
		const [send] = await engine.requestsTo(`${API}/conversations/conv-1/messages`, 'POST');
		// Auto-generate is off: the flag is not in the body.
		expect(bodyOf(send!)).toEqual({ content: 'first line\nsecond line', role: 'user' });
		expect(console).toEqual([]);
	});

	test('with auto-generate on, every message carries the flag, and the switch is remembered', async ({ page, engine, branch }) => {
		await engine.setState({ conversations: [conversation('c1', 'Auto', 1)] });
		await openChat(page, branch);
		await page.getByRole('button', { name: 'Toggle auto-generate' }).click();
		await expect(page.getByRole('button', { name: 'Toggle auto-generate' })).toHaveText('Auto-gen On');
		await expect(page.getByRole('button', { name: 'Toggle auto-generate' })).toHaveAttribute('aria-pressed', 'true');
		await input(page).fill('go');
		await page.getByRole('button', { name: 'Send message' }).click();
		await expect(page.getByText('You said: go')).toBeVisible();
		const [send] = await engine.requestsTo(`${API}/conversations/c1/messages`, 'POST');
		expect(bodyOf(send!)).toEqual({ content: 'go', role: 'user', auto_generate: true });
		expect(await page.evaluate(() => localStorage.getItem('plovex_auto_generate'))).toBe('true');
		await enterChat(page, branch);
		await expect(page.getByRole('button', { name: 'Toggle auto-generate' })).toHaveText('Auto-gen On');
	});

	test('an error event after text: the banner, the partial reply gone, the conversation reloaded', async ({ page, engine, branch }) => {
		const console = consoleOf(page);
		await engine.setState({ conversations: [conversation('c1', 'Errors', 1)] });
		await engine.scriptChat({
			chunks: [sse('chunk', { delta: 'half a rep' }), { hold: 'error' }, sse('error', { error: 'The model crashed' })],
			delayMs: 0,
			reply: ''
		});
		await page.clock.install();
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Errors');
		// The title shows before the open conversation is asked for; the log is cleared after.
		await expect.poll(async () => (await engine.requestsTo(`${API}/conversations/c1`)).length).toBe(1);
		await engine.clearRequests();
		await input(page).fill('try');
		await input(page).press('Enter');
		await expect(page.getByText('half a rep')).toBeVisible();
		await withStillClock(page, async () => {
			await engine.release('error');
			await expect(page.getByRole('alert')).toHaveText('The model crashed');
		});
		await expect(page.getByText('half a rep')).toHaveCount(0);
		await expect(messages(page)).toHaveText([/try/]);
		await expect(input(page)).toHaveValue('');
		expect(await chatRequests(engine)).toEqual(['POST /conversations/c1/messages', 'GET /conversations/c1']);
		expect(console).toEqual([expect.stringMatching(/^error: \[Chat\] sendContent error: /)]);
	});

	test('messages with one id, or content that is not text, are all shown, and a turn in their conversation ends', async ({
		page,
		engine,
		branch
	}) => {
		const console = consoleOf(page);
		await engine.setState({
			conversations: [
				conversation('c1', 'Odd', 1, {
					messages: [
						{ id: 'same', role: 'user', content: 'first' },
						{ id: 'same', role: 'assistant', content: 7 },
						{ id: '', role: 'user', content: { parts: ['b'] } },
						{ id: '', role: 'assistant', content: ['x', 'y'] }
					] as unknown as SeedMessage[]
				})
			]
		});
		await openChat(page, branch);
		await expect(messages(page)).toHaveText([/first/, /7/, /\{"parts":\["b"\]\}/, /\["x","y"\]/]);
		await input(page).fill('hello');
		await input(page).press('Enter');
		await expect(messages(page).last()).toContainText('You said: hello');
		await expect(input(page)).toBeEnabled();
		await expect(page.getByRole('button', { name: 'Send message' })).toBeEnabled();
		expect(console).toEqual([]);
	});

	test('a refused turn shows "Stream failed: 500"', async ({ page, engine, branch }) => {
		await engine.setState({ conversations: [conversation('c1', 'Refused', 1)] });
		await engine.scriptChat({ chunks: ['engine exploded'], status: 500 });
		await page.clock.install();
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Refused');
		await input(page).fill('hello');
		await withStillClock(page, async () => {
			await input(page).press('Enter');
			await expect(page.getByRole('alert')).toHaveText('Stream failed: 500');
		});
		await expect(messages(page)).toHaveText([/hello/]);
	});

	test('a turn the engine refused without storing it: the message stays, not sent, and positions skip it', async ({ page, engine, branch }) => {
		await failedTurn(page, engine, branch, 'Unsent', [{ method: 'POST', path: `${API}/conversations/c1/messages`, status: 422, body: 'refused', times: 1 }]);
		await expect(input(page)).toHaveValue('');
		// It can be copied, not edited or deleted: the engine has no such message.
		await messages(page).nth(2).hover();
		const tools = page.getByRole('toolbar', { name: 'Message actions' });
		await expect(tools.getByRole('button')).toHaveCount(1);
		await expect(tools.getByRole('button', { name: 'Copy message text' })).toBeVisible();

		// The next turn is stored at position 2, and its message is addressed there.
		await input(page).fill('again');
		await input(page).press('Enter');
		await expect(messages(page)).toHaveText([/zero/, /one/, /Not sent/, /again/, /You said: again/]);
		// The reply shows before the page lists the conversations again; the list's answer is
		// in once the row counts the four stored messages, and only then is the log cleared.
		await expect(rows(page)).toHaveText([/Unsent.*4 msgs/]);
		await engine.clearRequests();
		await messages(page).nth(3).hover();
		await page.getByRole('button', { name: 'Delete message' }).click();
		await expect(page.getByRole('alertdialog')).toContainText('Deleting this message will also remove all 1 message after it. Continue?');
		// The delete stays armed for 3 s from the answer: the clock stands still until the second click.
		await withStillClock(page, async () => {
			await page.getByRole('alertdialog').getByRole('button', { name: 'Confirm' }).click();
			await messages(page).nth(3).hover();
			await page.getByRole('button', { name: 'Confirm delete message' }).click();
		});
		await expect(messages(page)).toHaveText([/zero/, /one/]);
		expect(await chatRequests(engine)).toEqual(['DELETE /conversations/c1/messages/2', 'GET /conversations/c1']);
	});

	test('a failed turn whose reload fails too: the conversation stays open, the message not sent; a delete loads it first', async ({ page, engine, branch }) => {
		await failedTurn(page, engine, branch, 'Kept open', [
			{ method: 'POST', path: `${API}/conversations/c1/messages`, status: 503, times: 1 },
			{ method: 'GET', path: `${API}/conversations/c1`, status: 503, times: 1 }
		]);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Kept open');
		await expect(page.getByText("Hi! I'm Plove.")).toHaveCount(0);

		// The next delete loads the conversation first, then addresses the message where the engine has it.
		await engine.clearRequests();
		await messages(page).nth(1).hover();
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Delete message' }).click();
			await page.getByRole('button', { name: 'Confirm delete message' }).click();
			await expect(messages(page)).toHaveText([/zero/]);
		});
		expect(await chatRequests(engine)).toEqual(['GET /conversations/c1', 'DELETE /conversations/c1/messages/1', 'GET /conversations/c1']);
	});

	test('a tool call shows its card, queued with a way to the studio; no text adds no reply', async ({ page, engine, branch }) => {
		await engine.setState({ conversations: [conversation('c1', 'Cards', 1)] });
		await engine.scriptChat({
			chunks: [sse('tool_call', { params: { genre: 'house', tags: '' } }), { hold: 'started' }, sse('generation_started', { job_id: 'job-7' })],
			delayMs: 0
		});
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Cards');
		await input(page).fill('make it');
		await input(page).press('Enter');
		const card = page.getByRole('status').filter({ hasText: 'generation' });
		await expect(card).toContainText('Preparing generation');
		await expect(card).toContainText('house');
		await engine.release('started');
		await expect(card).toContainText('Generation queued');
		await expect(page.getByRole('button', { name: 'Send message' })).toBeEnabled();
		await expect(messages(page)).toHaveCount(1);
		await card.getByRole('button', { name: 'Open Studio' }).click();
		await expect(page).toHaveURL(/\/studio$/);
		// The chat does not follow the job.
		expect(await engine.requestsTo(`${API}/jobs/job-7`)).toEqual([]);
	});

	test('leaving the page mid-stream aborts the request, and the engine sees the disconnect', async ({ page, engine, branch }) => {
		const console = consoleOf(page);
		await engine.setState({ conversations: [conversation('c1', 'Leave', 1)] });
		// Held after two words; once released, the rest is written until the engine finds the
		// connection gone.
		const words = Array.from({ length: 40 }, (_, i) => sse('chunk', { delta: `w${i} ` }));
		await engine.scriptChat({ chunks: [...words.slice(0, 2), { hold: 'left' }, ...words.slice(2)], delayMs: 150 });
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Leave');
		await input(page).fill('long one');
		await input(page).press('Enter');
		await expect(page.getByText('w1', { exact: false })).toBeVisible();
		await page.getByRole('link', { name: 'Library (press 3)' }).click();
		await expect(page).toHaveURL(/\/library$/);
		await engine.release('left');
		await expect.poll(async () => (await engine.state()).chat_disconnects, { timeout: 10_000 }).toEqual(['c1']);
		expect(console.filter((l) => l.includes('[Chat]'))).toEqual([]);
	});

	test('opening another conversation mid-stream keeps the reply with its own', async ({ page, engine, branch }) => {
		await engine.setState({
			conversations: [
				conversation('c1', 'Streaming one', 1),
				conversation('c2', 'Quiet one', 2, { messages: [{ role: 'user', content: 'nothing here' }] })
			]
		});
		const [a, b, c, d] = ['a ', 'b ', 'c ', 'd '].map((w) => sse('chunk', { delta: w }));
		await engine.scriptChat({ chunks: [a, b, { hold: 'rest' }, c, d], delayMs: 0 });
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Streaming one');
		await input(page).fill('stream please');
		await input(page).press('Enter');
		await expect(page.getByRole('article', { name: 'Plove message' })).toBeVisible();
		await page.getByRole('complementary').getByRole('button', { name: /Quiet one/ }).click();
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Quiet one');
		await expect(messages(page)).toHaveText([/nothing here/]);
		// The turn ends (the button comes back) and nothing of it shows here.
		await engine.release('rest');
		await expect(page.getByRole('button', { name: 'Send message' })).toBeEnabled({ timeout: 10_000 });
		await expect(messages(page)).toHaveText([/nothing here/]);
		await page.getByRole('complementary').getByRole('button', { name: /Streaming one/ }).click();
		await expect(messages(page)).toHaveText([/stream please/, /a b c d/]);
	});

	test('hostile Markdown in a reply leaves nothing active in the page', async ({ page, engine, branch }) => {
		const hostile = [
			'<img src="x.png" onerror="window.__pwned = 1">',
			'<script>window.__pwned = 2</script>',
			'[run](javascript:window.__pwned=3)',
			'<style>body { display: none }</style>',
			'![remote](http://127.0.0.1:9/remote.png)',
			'<form action="http://127.0.0.1:9/steal"><input name="a"><button>go</button></form>',
			'<a href="https://example.org/ok">fine link</a>'
		].join('\n\n');
		await engine.setState({ conversations: [conversation('c1', 'Hostile', 1)] });
		await engine.scriptChat({ chunks: [sse('chunk', { delta: hostile })] });
		const requests: string[] = [];
		page.on('request', (r) => requests.push(r.url()));
		await openChat(page, branch);
		await expect(page.getByRole('heading', { level: 1 })).toHaveText('Hostile');
		await input(page).fill('be evil');
		await input(page).press('Enter');
		const bubble = page.getByRole('article', { name: 'Plove message' });
		await expect(bubble.getByText('fine link')).toBeVisible();
		await expect(page.getByRole('button', { name: 'Send message' })).toBeEnabled();
		const report = await bubble.evaluate((el) => ({
			active: el.querySelectorAll('.markdown :is(script, style, form, input, iframe, object, embed)').length,
			handlers: [...el.querySelectorAll('.markdown *')].flatMap((n) => n.getAttributeNames().filter((a) => a.startsWith('on') || a === 'style')),
			hrefs: [...el.querySelectorAll('.markdown a[href]')].map((a) => a.getAttribute('href')),
			images: [...el.querySelectorAll('.markdown img')].map((i) => i.getAttribute('src')),
			pwned: (window as unknown as { __pwned?: number }).__pwned ?? null,
			bodyShown: getComputedStyle(document.body).display !== 'none'
		}));
		expect(report).toEqual({ active: 0, handlers: [], hrefs: ['https://example.org/ok'], images: ['x.png'], pwned: null, bodyShown: true });
		await bubble.getByText('run').click();
		expect(requests.filter((u) => u.includes('127.0.0.1:9'))).toEqual([]);
		expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned ?? null)).toBeNull();
	});

	test('a wide table scrolls in its own box with whole words in its cells; prose still wraps', async ({ page, engine, branch }) => {
		const columns = Array.from({ length: 30 }, (_, i) => `Column${String(i + 1).padStart(2, '0')}`);
		const table = [`| ${columns.join(' | ')} |`, `|${' --- |'.repeat(30)}`, `| ${columns.map((c) => `ValueOf${c}`).join(' | ')} |`].join('\n');
		const longWord = 'x'.repeat(300);
		await engine.setState({
			conversations: [
				conversation('c1', 'Tables', 1, {
					messages: [
						{ role: 'user', content: 'a table please' },
						{ role: 'assistant', content: `Here it is:\n\n${table}\n\nAnd a long word: ${longWord}` }
					]
				})
			]
		});
		await openChat(page, branch);
		const reply = messages(page).nth(1);
		await expect(reply.getByRole('table')).toBeVisible();
		const layout = await reply.evaluate((article) => {
			const log = article.closest('[role="log"]')!;
			const bubble = article.querySelector('.bubble')!;
			const table = article.querySelector('table')!;
			// A cell's text on more than one line box was broken inside a word.
			const brokenCells = [...table.querySelectorAll('th, td')].filter((cell) => {
				const range = document.createRange();
				range.selectNodeContents(cell);
				return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
			}).length;
			const paragraph = [...article.querySelectorAll('p')].at(-1)!;
			table.scrollLeft = 200;
			return {
				logOverflow: log.scrollWidth - log.clientWidth,
				bubbleOverflow: bubble.scrollWidth - bubble.clientWidth,
				tableInsideBubble: table.getBoundingClientRect().right <= bubble.getBoundingClientRect().right,
				tableScrolls: table.scrollLeft > 0,
				brokenCells,
				proseInsideBubble: paragraph.getBoundingClientRect().right <= bubble.getBoundingClientRect().right
			};
		});
		expect(layout).toEqual({
			logOverflow: 0,
			bubbleOverflow: 0,
			tableInsideBubble: true,
			tableScrolls: true,
			brokenCells: 0,
			proseInsideBubble: true
		});
	});

	test('edit and delete address the message positions, asking when later messages go too', async ({ page, engine, branch }) => {
		await engine.setState({
			conversations: [
				conversation('c1', 'Positions', 1, {
					messages: [
						{ role: 'user', content: 'zero' },
						{ role: 'assistant', content: 'one' },
						{ role: 'user', content: 'two' },
						{ role: 'assistant', content: 'three' }
					]
				})
			]
		});
		await page.clock.install();
		await openChat(page, branch);
		await expect(messages(page)).toHaveCount(4);
		await engine.clearRequests();

		// Edit message 2: one later message goes, after the question.
		await messages(page).nth(2).hover();
		await page.getByRole('button', { name: 'Edit message' }).click();
		await expect(page.getByRole('alertdialog')).toContainText(
			'Editing this message will remove all 1 message after it (later messages depend on this one). Continue?'
		);
		await page.getByRole('alertdialog').getByRole('button', { name: 'Confirm' }).click();
		const editor = page.getByRole('textbox', { name: 'Edit message content' });
		await editor.fill('  two, better  ');
		await editor.press('Control+Enter');
		await expect(messages(page)).toHaveText([/zero/, /one/, /two, better.*\(edited\)|\(edited\).*two, better/s]);

		// Delete message 0: "No" ends it; then two clicks.
		await messages(page).nth(0).hover();
		await page.getByRole('button', { name: 'Delete message' }).click();
		await expect(page.getByRole('alertdialog')).toContainText('Deleting this message will also remove all 2 messages after it. Continue?');
		await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).click();
		await messages(page).nth(0).hover();
		await page.getByRole('button', { name: 'Delete message' }).click();
		// The delete stays armed for 3 s from the answer: the clock stands still until the second click.
		await withStillClock(page, async () => {
			await page.getByRole('alertdialog').getByRole('button', { name: 'Confirm' }).click();
			await messages(page).nth(0).hover();
			await page.getByRole('button', { name: 'Confirm delete message' }).click();
		});
		await expect(messages(page)).toHaveCount(0);
		await expect(page.getByRole('heading', { name: "Hi! I'm Plove." })).toBeVisible();

		const changes = (await engine.requests()).filter((r) => r.method === 'PUT' || r.method === 'DELETE');
		expect(changes.map((r) => `${r.method} ${r.path.slice(API.length)} ${r.body}`)).toEqual([
			'PUT /conversations/c1/messages/2 {"content":"two, better","role":"user"}',
			'DELETE /conversations/c1/messages/0 '
		]);
		expect(await chatRequests(engine)).toEqual([
			'PUT /conversations/c1/messages/2',
			'GET /conversations/c1',
			'DELETE /conversations/c1/messages/0',
			'GET /conversations/c1'
		]);
	});

	test('by keyboard alone: a message with later messages is deleted, the armed Delete keeping the focus', async ({
		page,
		engine,
		branch
	}) => {
		await engine.setState({
			conversations: [
				conversation('c1', 'Keys', 1, {
					messages: [
						{ role: 'user', content: 'zero' },
						{ role: 'assistant', content: 'one' }
					]
				})
			]
		});
		await page.clock.install();
		await openChat(page, branch);
		await expect(messages(page)).toHaveCount(2);
		await engine.clearRequests();

		await messages(page).nth(0).focus();
		await page.keyboard.press('Tab'); // Copy
		await page.keyboard.press('Tab'); // Edit
		await page.keyboard.press('Tab');
		const remove = messages(page).nth(0).getByRole('button', { name: 'Delete message' });
		await expect(remove).toBeFocused();
		await page.keyboard.press('Enter');
		const question = page.getByRole('alertdialog');
		await expect(question).toContainText('Deleting this message will also remove all 1 message after it. Continue?');
		await question.getByRole('button', { name: 'Confirm' }).focus();
		// The delete stays armed for 3 s from the answer: the clock stands still until the second press.
		await withStillClock(page, async () => {
			await page.keyboard.press('Enter');
			await expect(question).toHaveCount(0);
			const armed = messages(page).nth(0).getByRole('button', { name: 'Confirm delete message' });
			await expect(armed).toBeFocused();
			await page.keyboard.press('Enter');
		});
		await expect(messages(page)).toHaveCount(0);
		const changes = (await engine.requests()).filter((r) => r.method === 'DELETE');
		expect(changes.map((r) => `${r.method} ${r.path.slice(API.length)}`)).toEqual(['DELETE /conversations/c1/messages/0']);
	});
});

test.describe('a conversation chosen while another is shown', () => {
	const input = (page: Page) => page.getByRole('textbox', { name: 'Message input' });
	const messages = (page: Page) => page.getByRole('log', { name: 'Chat messages' }).getByRole('article');
	const seed = (prefix: string) => [0, 1, 2, 3].map((i) => ({ role: i % 2 === 0 ? 'user' : 'assistant', content: `${prefix}${i}` }));
	const heading = (page: Page) => page.getByRole('heading', { level: 1 });
	const open = (page: Page, title: string) => page.getByRole('complementary').getByRole('button', { name: new RegExp(title) }).click();

	// A is open with a0-a3; the answer for B (b0-b3, or empty and untitled) is held while the
	// row acts; then it is let go.
	const cases: {
		name: string;
		emptyB?: boolean;
		act(page: Page): Promise<void>;
		check(page: Page, engine: Engine): Promise<void>;
	}[] = [
		{
			name: 'a message sent goes after B\'s own list, which B\'s answer does not replace',
			async act(page) {
				await input(page).fill('hello');
				await input(page).press('Enter');
			},
			async check(page, engine) {
				await expect(messages(page)).toHaveText([/b0/, /b1/, /b2/, /b3/, /hello/, /You said: hello/]);
				await expect(page.getByRole('button', { name: 'Send message' })).toBeEnabled();
				const sent = (await chatRequests(engine)).filter((r) => !r.startsWith('GET /conversations?'));
				expect(sent).toEqual(['GET /conversations/c2', 'POST /conversations/c2/messages']);
				// B's overrides go with it, not A's.
				const [post] = await engine.requestsTo(`${API}/conversations/c2/messages`, 'POST');
				expect(bodyOf(post!)).not.toHaveProperty('temperature');
				expect(bodyOf(post!)).toMatchObject({ top_p: 0.5 });
			}
		},
		{
			name: 'a first message names the empty conversation',
			emptyB: true,
			async act(page) {
				await input(page).fill('hello there');
				await input(page).press('Enter');
			},
			async check(page, engine) {
				await expect(messages(page)).toHaveText([/hello there/, /You said: hello there/]);
				await expect(rows(page).filter({ hasText: 'hello there' })).toHaveCount(1);
				const [title] = await engine.requestsTo(`${API}/conversations/c2`, 'PUT');
				expect(bodyOf(title!)).toEqual({ title: 'hello there' });
			}
		},
		{
			name: 'the extraction counts B\'s messages and stores B\'s overrides',
			async act(page) {
				await page.getByRole('button', { name: 'Extract parameters and send to Studio' }).click();
			},
			async check(page, engine) {
				await expect(page.getByRole('dialog', { name: 'Send to The Engineer?' })).toBeVisible();
				const [extract] = await engine.requestsTo(`${API}/conversations/c2/extract-params`, 'POST');
				expect(bodyOf(extract!)).toEqual({ message_count: 4 });
				const [put] = await engine.requestsTo(`${API}/conversations/c2`, 'PUT');
				expect(bodyOf(put!)).toEqual({ overrides: { top_p: 0.5, system_prompt: ENGINEER_HINT } });
			}
		},
		{
			name: 'the last choice wins: C chosen after B shows C when B answers late',
			async act(page) {
				await open(page, 'Third');
				await expect(heading(page)).toHaveText('Third');
				await expect(messages(page)).toHaveText([/c0/, /c1/, /c2/, /c3/]);
			},
			async check(page) {
				await expect(heading(page)).toHaveText('Third');
				await expect(messages(page)).toHaveText([/c0/, /c1/, /c2/, /c3/]);
			}
		}
	];

	for (const row of cases) {
		test(`while B loads: ${row.name}`, async ({ page, engine, branch }) => {
			await engine.setState({
				conversations: [
					conversation('c1', 'First', 1, { messages: seed('a'), overrides: { temperature: 0.2 } }),
					row.emptyB
						? conversation('c2', 'New Conversation', 2)
						: conversation('c2', 'Second', 2, { messages: seed('b'), overrides: { top_p: 0.5 } }),
					conversation('c3', 'Third', 3, { messages: seed('c') })
				]
			});
			await openChat(page, branch);
			await expect(heading(page)).toHaveText('First');
			await expect(messages(page)).toHaveText([/a0/, /a1/, /a2/, /a3/]);
			await engine.fault({ method: 'GET', path: `${API}/conversations/c2`, hold: 'B', times: 1 });
			await engine.clearRequests();
			await open(page, row.emptyB ? 'New Conversation' : 'Second');
			await engine.reached('B');
			await expect(heading(page)).toHaveText(row.emptyB ? 'New Conversation' : 'Second');
			// Nothing of A is shown or offered under B's id, and B is not shown as empty either.
			await expect(messages(page)).toHaveCount(0);
			await expect(page.getByRole('heading', { name: "Hi! I'm Plove." })).toHaveCount(0);
			await expect(page.getByRole('log', { name: 'Chat messages' }).getByRole('status')).toHaveText('Loading conversation...');
			await row.act(page);
			await engine.release('B');
			await row.check(page, engine);
			// Nothing of A or B was changed on the engine but what the row did.
			expect((await chatRequests(engine)).filter((r) => /^(PUT|DELETE) \/conversations\/c\d\/messages/.test(r))).toEqual([]);
		});
	}
});

test.describe('every action keeps the conversation, the message and the settings it was taken on', () => {
	const input = (page: Page) => page.getByRole('textbox', { name: 'Message input' });
	const messages = (page: Page) => page.getByRole('log', { name: 'Chat messages' }).getByRole('article');
	const heading = (page: Page) => page.getByRole('heading', { level: 1 });
	const row = (page: Page, title: string) => page.getByRole('complementary').getByRole('button', { name: new RegExp(title) });
	const emptyState = (page: Page) => page.getByRole('heading', { name: "Hi! I'm Plove." });
	const seed = (prefix: string, id: (i: number) => string | undefined) =>
		[0, 1, 2, 3].map((i) => ({ role: i % 2 === 0 ? 'user' : 'assistant', content: `${prefix}${i}`, id: id(i) }));
	const distinct = (prefix: string) => seed(prefix, (i) => `${prefix}-id${i}`);
	const ONE = { overrides: { system_prompt: 'C1 PROMPT', temperature: 1.5 } };

	/** The engine's changes asked for, as "METHOD path body" (loads and lists left out). */
	async function changes(engine: Engine) {
		return (await engine.requests())
			.filter((r) => r.method !== 'GET' && r.method !== 'OPTIONS' && r.path.startsWith(API))
			.map((r) => `${r.method} ${r.path.slice(API.length)} ${r.body}`.trim());
	}

	/** The two clicks of a delete (with the question's Continue when later messages go too). */
	async function deleteMessage(page: Page, index: number, later: boolean) {
		await messages(page).nth(index).hover();
		await messages(page).nth(index).getByRole('button', { name: 'Delete message' }).click();
		// The delete stays armed for 3 s from the answer: the clock stands still until the second click.
		await withStillClock(page, async () => {
			if (later) await page.getByRole('alertdialog').getByRole('button', { name: 'Confirm' }).click();
			await messages(page).nth(index).hover();
			await messages(page).nth(index).getByRole('button', { name: 'Confirm delete message' }).click();
		});
	}

	/** Opens the editor of message `index`, answering the question about the later messages. */
	async function startEdit(page: Page, index: number, text: string) {
		await messages(page).nth(index).hover();
		await messages(page).nth(index).getByRole('button', { name: 'Edit message' }).click();
		await page.getByRole('alertdialog').getByRole('button', { name: 'Confirm' }).click();
		await page.getByRole('textbox', { name: 'Edit message content' }).fill(text);
	}

	/** Holds the next load of conversation `id` at the hold `name` (answered with `status` when given). */
	const holdLoad = (engine: Engine, id: string, name: string, status?: number) =>
		engine.fault({ method: 'GET', path: `${API}/conversations/${id}`, hold: name, times: 1, ...(status && { status }) });

	/** One open with "hello" sent and answered; its next load held; the reply deleted (so it reloads). */
	async function helloThenReloading(page: Page, engine: Engine) {
		await expect(emptyState(page)).toBeVisible();
		await input(page).fill('hello');
		await input(page).press('Enter');
		await expect(messages(page)).toHaveText([/hello/, /You said: hello/]);
		await holdLoad(engine, 'c1', 'reload');
		await deleteMessage(page, 1, false);
		await engine.reached('reload');
	}

	const cases: {
		name: string;
		conversations: ReturnType<typeof conversation>[];
		act(page: Page, engine: Engine): Promise<void>;
		changes: string[];
		/** The changes go out together (a first message and its title), so their order is the network's. */
		inAnyOrder?: boolean;
		check(page: Page, engine: Engine): Promise<void>;
	}[] = [
		...(
			[
				['missing ids', () => undefined],
				['repeated ids', () => 'same']
			] as const
		).map(([kind, id]) => ({
			name: `a delete during a reload of the open conversation, its messages with ${kind}, sends nothing`,
			conversations: [conversation('c1', 'One', 1, { messages: seed('a', id) })],
			async act(page: Page, engine: Engine) {
				await holdLoad(engine, 'c1', 'reload');
				await row(page, 'One').click();
				await engine.reached('reload');
				await deleteMessage(page, 3, false);
				// A message more in the answer: the page shows when the reload has answered.
				const more = [...seed('a', id), { role: 'user', content: 'a4', id: id() }];
				await engine.setState({ conversations: [conversation('c1', 'One', 1, { messages: more })] });
				await engine.release('reload');
				await expect(messages(page)).toHaveText([/a0/, /a1/, /a2/, /a3/, /a4/]);
			},
			changes: [],
			async check(page: Page, engine: Engine) {
				const [one] = (await engine.state()).conversations as { messages: unknown[] }[];
				expect(one!.messages).toHaveLength(5);
			}
		})),
		{
			name: 'a delete during a reload, its messages with distinct ids, finds its message by its id',
			conversations: [conversation('c1', 'One', 1, { messages: distinct('a') })],
			async act(page, engine) {
				await holdLoad(engine, 'c1', 'reload');
				await row(page, 'One').click();
				await engine.reached('reload');
				await deleteMessage(page, 1, true);
				await engine.release('reload');
			},
			changes: ['DELETE /conversations/c1/messages/1'],
			async check(page) {
				await expect(messages(page)).toHaveText([/a0/]);
			}
		},
		{
			name: 'a confirmed delete of a message sent in this session, during a reload, finds it by its place',
			conversations: [conversation('c1', 'One', 1)],
			async act(page, engine) {
				await helloThenReloading(page, engine);
				await deleteMessage(page, 0, true);
				await engine.release('reload');
			},
			changes: ['POST /conversations/c1/messages {"content":"hello","role":"user"}', 'DELETE /conversations/c1/messages/1', 'DELETE /conversations/c1/messages/0'],
			async check(page) {
				await expect(emptyState(page)).toBeVisible();
				await expect(messages(page)).toHaveCount(0);
			}
		},
		{
			name: 'an edit of a message sent in this session, during a reload, finds it by its place',
			conversations: [conversation('c1', 'One', 1)],
			async act(page, engine) {
				await helloThenReloading(page, engine);
				await startEdit(page, 0, 'hello edited');
				await page.getByRole('button', { name: 'Save' }).click();
				await engine.release('reload');
			},
			changes: ['POST /conversations/c1/messages {"content":"hello","role":"user"}', 'DELETE /conversations/c1/messages/1', 'PUT /conversations/c1/messages/0 {"content":"hello edited","role":"user"}'],
			async check(page) {
				await expect(messages(page)).toHaveText([/hello edited/]);
				await expect(page.getByRole('textbox', { name: 'Edit message content' })).toHaveCount(0);
			}
		},
		{
			name: 'an edit found by its place keeps its editor and text through the reload; refused, the editor stays open',
			conversations: [conversation('c1', 'One', 1)],
			async act(page, engine) {
				await helloThenReloading(page, engine);
				await engine.fault({ method: 'PUT', path: `${API}/conversations/c1/messages/0`, status: 500, times: 1 });
				await startEdit(page, 0, 'hello edited');
				await page.getByRole('button', { name: 'Save' }).click();
				await engine.release('reload');
			},
			changes: ['POST /conversations/c1/messages {"content":"hello","role":"user"}', 'DELETE /conversations/c1/messages/1', 'PUT /conversations/c1/messages/0 {"content":"hello edited","role":"user"}'],
			async check(page) {
				await expect(page.getByRole('textbox', { name: 'Edit message content' })).toHaveValue('hello edited');
				await expect(messages(page)).toHaveCount(1);
			}
		},
		{
			name: 'a message sent while Two loads, One opened again, carries Two\'s settings',
			conversations: [
				conversation('c1', 'One', 1, { messages: distinct('a'), ...ONE }),
				conversation('c2', 'Two', 2, { messages: distinct('b'), overrides: { top_p: 0.5 } })
			],
			async act(page, engine) {
				await holdLoad(engine, 'c2', 'two');
				await row(page, 'Two').click();
				await engine.reached('two');
				await input(page).fill('hello two');
				await input(page).press('Enter');
				await row(page, 'One').click();
				await expect(heading(page)).toHaveText('One');
				await engine.release('two');
				await expect(page.getByRole('button', { name: 'Send message' })).toBeEnabled();
			},
			changes: ['POST /conversations/c2/messages {"content":"hello two","role":"user","top_p":0.5}'],
			async check(page) {
				await expect(messages(page)).toHaveText([/a0/, /a1/, /a2/, /a3/]);
			}
		},
		{
			name: 'a message sent during a reload goes after the list, with the conversation\'s settings',
			conversations: [conversation('c1', 'One', 1, { messages: distinct('a'), ...ONE })],
			async act(page, engine) {
				await holdLoad(engine, 'c1', 'reload');
				await row(page, 'One').click();
				await engine.reached('reload');
				await input(page).fill('more');
				await input(page).press('Enter');
				await engine.release('reload');
			},
			changes: ['POST /conversations/c1/messages {"content":"more","role":"user","system_prompt":"C1 PROMPT","temperature":1.5}'],
			async check(page) {
				await expect(messages(page)).toHaveText([/a0/, /a1/, /a2/, /a3/, /more/, /You said: more/]);
			}
		},
		...(
			[
				['a typed message', async (page: Page) => {
					await input(page).fill('typed');
					await input(page).press('Enter');
				}, 'typed'],
				['a suggestion', async (page: Page) => {
					await page.getByRole('button', { name: /Start conversation: Write a moody synth-pop/ }).click();
				}, 'Write a moody synth-pop track about city lights after midnight']
			] as const
		).map(([what, send, text]) => ({
			name: `after a failed load whose way back was deleted: nothing of it is shown, and ${what} goes to a new conversation`,
			conversations: [conversation('c1', 'One', 1, { messages: distinct('a'), ...ONE }), conversation('c2', 'Two', 2, { messages: distinct('b') })],
			async act(page: Page, engine: Engine) {
				await holdLoad(engine, 'c2', 'two', 500);
				await row(page, 'Two').click();
				await engine.reached('two');
				await row(page, 'One').click({ button: 'right' });
				await page.getByRole('menu', { name: 'Conversation actions' }).getByRole('menuitem', { name: 'Delete' }).click();
				await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
				await expect(rows(page)).toHaveText([/Two/]);
				await engine.release('two');
				await expect(heading(page)).toHaveText('Chat');
				await expect(emptyState(page)).toBeVisible();
				await expect(messages(page)).toHaveCount(0);
				await send(page);
				await expect(messages(page)).toHaveText([new RegExp(text), /You said/]);
			},
			inAnyOrder: true,
			changes: [
				'DELETE /conversations/c1',
				'POST /conversations {"title":"New Conversation"}',
				`POST /conversations/conv-1/messages {"content":"${text}","role":"user"}`,
				`PUT /conversations/conv-1 {"title":"${text.length > 50 ? `${text.slice(0, 50).trim()}...` : text}"}`
			],
			async check(page: Page, engine: Engine) {
				// The title goes out beside the message, and may follow its reply.
				await expect.poll(async () => (await changes(engine)).some((c) => c.startsWith('PUT /conversations/conv-1 '))).toBe(true);
				await expect(page.getByRole('alert')).toHaveCount(0);
			}
		})),
		{
			name: 'a delete after a failed load addresses the conversation shown again',
			conversations: [conversation('c1', 'One', 1, { messages: seed('a', () => 'same') }), conversation('c2', 'Two', 2)],
			async act(page, engine) {
				await holdLoad(engine, 'c2', 'two', 500);
				await row(page, 'Two').click();
				await engine.reached('two');
				await engine.release('two');
				await expect(heading(page)).toHaveText('One');
				await deleteMessage(page, 3, false);
			},
			changes: ['DELETE /conversations/c1/messages/3'],
			async check(page) {
				await expect(messages(page)).toHaveText([/a0/, /a1/, /a2/]);
			}
		},
		{
			name: 'an extraction whose conversation is no longer shown shows neither the question nor an error',
			conversations: [
				conversation('c1', 'One', 1, { messages: distinct('a') }),
				conversation('c2', 'Two', 2, { messages: distinct('b'), overrides: { top_p: 0.5 } }),
				conversation('c3', 'Three', 3, { messages: distinct('c') })
			],
			async act(page, engine) {
				await holdLoad(engine, 'c2', 'two');
				await row(page, 'Two').click();
				await engine.reached('two');
				await page.getByRole('button', { name: 'Extract parameters and send to Studio' }).click();
				await row(page, 'Three').click();
				await expect(messages(page)).toHaveText([/c0/, /c1/, /c2/, /c3/]);
				await engine.release('two');
				await expect(page.getByRole('button', { name: 'Extract parameters and send to Studio' })).toHaveText(/Send to The Engineer/);
			},
			// The agent's prompt is stored with Two, with Two's own settings.
			changes: [`PUT /conversations/c2 {"overrides":{"top_p":0.5,"system_prompt":"${ENGINEER_HINT}"}}`],
			async check(page) {
				await expect(page.getByRole('dialog', { name: 'Send to The Engineer?' })).toHaveCount(0);
				await expect(page.getByRole('alert')).toHaveCount(0);
				await expect(heading(page)).toHaveText('Three');
			}
		},
		{
			name: 'an agent chosen while Two loads goes with Two; Three, opened meanwhile, keeps its settings',
			conversations: [
				conversation('c1', 'One', 1, { messages: distinct('a') }),
				conversation('c2', 'Two', 2, { messages: distinct('b'), overrides: { top_p: 0.5 } }),
				conversation('c3', 'Three', 3, { messages: distinct('c'), overrides: { max_tokens: 256 } })
			],
			async act(page, engine) {
				await holdLoad(engine, 'c2', 'two');
				await row(page, 'Two').click();
				await engine.reached('two');
				await page.getByRole('button', { name: 'Switch agent (current: Plove)' }).click();
				await page.getByRole('option', { name: 'Select The Engineer' }).click();
				await row(page, 'Three').click();
				await expect(messages(page)).toHaveText([/c0/, /c1/, /c2/, /c3/]);
				await engine.release('two');
				await expect.poll(() => engine.requestsTo(`${API}/conversations/c2`, 'PUT')).toHaveLength(1);
				await input(page).fill('three');
				await input(page).press('Enter');
				await expect(messages(page)).toHaveCount(6);
			},
			changes: [
				`PUT /conversations/c2 {"overrides":{"top_p":0.5,"system_prompt":"${ENGINEER_HINT}"}}`,
				'POST /conversations/c3/messages {"content":"three","role":"user","max_tokens":256}'
			],
			async check(page) {
				await expect(messages(page)).toHaveText([/c0/, /c1/, /c2/, /c3/, /three/, /You said: three/]);
			}
		}
	];

	for (const row of cases) {
		test(row.name, async ({ page, engine, branch }) => {
			await engine.setState({ conversations: row.conversations });
			await page.clock.install();
			await openChat(page, branch);
			await expect(heading(page)).toHaveText(row.conversations[0]!.title);
			// The first conversation's own load has answered: a hold a row sets then meets only the
			// load the row starts.
			await expect(page.getByRole('log', { name: 'Chat messages' }).getByRole('status')).toHaveCount(0);
			await engine.clearRequests();
			await row.act(page, engine);
			await row.check(page, engine);
			const asked = await changes(engine);
			if (row.inAnyOrder) expect([...asked].sort()).toEqual([...row.changes].sort());
			else expect(asked).toEqual(row.changes);
		});
	}
});
