import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import AxeBuilder from '@axe-core/playwright';
import type { Locator, Page } from '@playwright/test';
import type { AxeResults } from 'axe-core';
import { completeSetup, expect, openPage, pauseClock, test, withStillClock, type Engine } from '../support';

// Every page state checked with axe-core (WCAG 2.0 to 2.2, levels A and AA): no serious or
// critical violation, except those the page's design prescribes, listed here and nowhere else.
// And every page by keyboard alone: Tab reaches every control a pointer reaches, with a
// visible focus on each.

interface Prescribed {
	rule: string;
	/** The element, as the violation's node shows it. */
	element: string;
	matches: (node: AxeNode) => boolean;
	reason: string;
}

interface AxeNode {
	target: unknown[];
	html: string;
	any: { data?: unknown }[];
}

const contrast = (node: AxeNode) => (node.any[0]?.data ?? {}) as { fgColor?: string; bgColor?: string };

// The accessible names the page's design gives in place of the visible label.
const GIVEN_NAMES = [
	/^Save \d+ selected variants?$/,
	'Start new conversation',
	/^Switch agent \(current: .+\)$/,
	'Toggle auto-generate',
	'Open chat settings',
	'Extract parameters and send to Studio'
];
const ariaLabel = (node: AxeNode) => /aria-label="([^"]*)"/.exec(node.html)?.[1];
// The agents' colours, as the chat draws them on their tint.
const AGENT_COLOURS = ['#8b5cf6', '#06b6d4'];

const PRESCRIBED: Prescribed[] = [
	{
		rule: 'color-contrast',
		element: 'muted text (#64748b) on the dark surfaces',
		matches: (node) => contrast(node).fgColor === '#64748b',
		reason: 'the theme token for muted text is #64748b (3.9:1 and less)'
	},
	{
		rule: 'color-contrast',
		element: 'white text on the accent #8b5cf6 (primary buttons, badges)',
		matches: (node) => contrast(node).fgColor === '#ffffff' && /^#8/.test(contrast(node).bgColor ?? ''),
		reason: 'the primary button and the badges are white on the accent colour (4.2:1)'
	},
	{
		rule: 'color-contrast',
		element: "an agent's name and marks in its colour on its tint (the chat)",
		matches: (node) => AGENT_COLOURS.includes(contrast(node).fgColor ?? ''),
		reason: "each agent's colour and tint are given with the agent"
	},
	{
		rule: 'color-contrast',
		element: 'the empty stars of a rating (#64748b at 30 %)',
		matches: (node) => node.html.includes('class="star '),
		reason: 'the rating draws its empty stars in the muted colour at 30 %'
	},
	{
		rule: 'target-size',
		element: 'the stars of a rating (16 px each)',
		matches: (node) => node.html.includes('class="star '),
		reason: 'the rating control is five 16 px stars side by side'
	},
	{
		rule: 'label-content-name-mismatch',
		element: `the controls named ${GIVEN_NAMES.map(String).join(', ')}`,
		matches: (node) => GIVEN_NAMES.some((n) => (typeof n === 'string' ? n === ariaLabel(node) : n.test(ariaLabel(node) ?? ''))),
		reason: 'their accessible names are given apart from their visible labels'
	}
];

const SERIOUS = new Set(['serious', 'critical']);
const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

// axe-core as @axe-core/playwright injects it.
const AXE_SOURCE = readFileSync(
	createRequire(createRequire(import.meta.url).resolve('@axe-core/playwright')).resolve('axe-core/axe.min.js'),
	'utf8'
);

/**
 * axe-core run in a script world of its own beside the page's (the same document, its own
 * globals). The page's clock (page.clock) is not in that world: axe's timers run on the real
 * clock while the page's stays stopped, and no timer of the page fires during the run.
 */
async function analyzeBesideStillClock(page: Page): Promise<AxeResults> {
	const cdp = await page.context().newCDPSession(page);
	try {
		const { frameTree } = await cdp.send('Page.getFrameTree');
		const { executionContextId: contextId } = await cdp.send('Page.createIsolatedWorld', { frameId: frameTree.frame.id, worldName: 'axe' });
		await cdp.send('Runtime.evaluate', { expression: AXE_SOURCE, contextId });
		const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
			expression: `axe.run(document, { runOnly: { type: 'tag', values: ${JSON.stringify(WCAG_TAGS)} } })`,
			contextId,
			awaitPromise: true,
			returnByValue: true
		});
		if (exceptionDetails) throw new Error(`axe-core: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
		return result.value as AxeResults;
	} finally {
		await cdp.detach();
	}
}

/**
 * The serious and critical violations of the page as it is, less the prescribed ones. With
 * `stillClock`, the page's clock is stopped (`withStillClock`) and stays so while axe runs: a
 * message shown for a few seconds is there for the whole run.
 */
async function expectNoViolations(page: Page, state: string, { stillClock = false } = {}) {
	// Transitions and animations end first (those that run for ever, spinners, are left out).
	await expect
		.poll(() =>
			page.evaluate(() =>
				document
					.getAnimations()
					.filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity)
					.map((a) => `${(a as CSSAnimation).animationName ?? (a as CSSTransition).transitionProperty ?? 'script'} on ${(a.effect as KeyframeEffect | null)?.target?.outerHTML.slice(0, 80)}`)
			)
		)
		.toEqual([]);
	const results = stillClock ? await analyzeBesideStillClock(page) : await new AxeBuilder({ page }).withTags(WCAG_TAGS).analyze();
	const left = results.violations
		.filter((v) => SERIOUS.has(v.impact ?? ''))
		.flatMap((v) =>
			v.nodes
				.filter((node) => !PRESCRIBED.some((p) => p.rule === v.id && p.matches(node as unknown as AxeNode)))
				.map((node) => `${v.id} (${v.impact}): ${node.target.join(' ')}\n    ${node.html}\n    ${node.failureSummary}`)
		);
	expect(left, `axe violations in ${state}`).toEqual([]);
}

// The elements that may be controls a pointer can use.
const CONTROLS = 'a[href], button, input, select, textarea, [tabindex], [role="slider"], [role="tab"]';

/**
 * Starts a keyboard pass: from now on, at the end of each Tab (its key coming up), the page
 * marks the focused element as reached and notes whether its focus shows, until the focus
 * comes to an element reached before. Answers how many tab stops the page seems to have.
 */
function startPass(controls: string) {
	type Pass = { looped: boolean; hidden: string[] };
	const w = window as unknown as { __a11yPass: Pass; __a11yListening?: boolean };
	for (const el of document.querySelectorAll<HTMLElement>('[data-a11y-reached]')) delete el.dataset.a11yReached;
	(document.activeElement as HTMLElement | null)?.blur();
	w.__a11yPass = { looped: false, hidden: [] };
	if (!w.__a11yListening) {
		w.__a11yListening = true;
		window.addEventListener(
			'keyup',
			(event) => {
				const pass = w.__a11yPass;
				if (event.key !== 'Tab' || pass.looped) return;
				const el = document.activeElement as HTMLElement | null;
				if (!el || el === document.body) return;
				if (el.dataset.a11yReached === '1') {
					pass.looped = true;
					return;
				}
				el.dataset.a11yReached = '1';
				const style = getComputedStyle(el);
				const ring = el instanceof HTMLInputElement && el.type === 'range';
				const shows = ring || (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2);
				const name = el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 40) ?? '';
				if (!shows) pass.hidden.push(`<${el.tagName.toLowerCase()}> ${name}`);
			},
			true
		);
	}
	return [...document.querySelectorAll<HTMLElement>(controls)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0).length;
}

/** Where the keyboard pass stands: whether it has come round, and the controls whose focus did not show. */
function passState() {
	return (window as unknown as { __a11yPass: { looped: boolean; hidden: string[] } }).__a11yPass;
}

/** The visible, enabled controls a pointer can use that Tab has not reached. */
function unreachedControls(controls: string) {
	const all = document.querySelectorAll<HTMLElement>(controls);
	const left: string[] = [];
	for (const el of all) {
		const box = el.getBoundingClientRect();
		const shown = box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== 'hidden';
		const disabled = (el as HTMLButtonElement).disabled || el.closest('[inert]') !== null;
		// A tabindex of -1 is for scripts and for roving tab stops (the Publish tabs: one stop).
		if (!shown || disabled || el.tabIndex < 0 || el.closest('[aria-hidden="true"]')) continue;
		// A group of radio buttons is one tab stop: the arrow keys move within it.
		const radio = el instanceof HTMLInputElement && el.type === 'radio' && el.name !== '';
		const groupReached =
			radio && [...document.querySelectorAll<HTMLElement>(`input[type="radio"][name="${(el as HTMLInputElement).name}"]`)].some((r) => r.dataset.a11yReached === '1');
		if (el.dataset.a11yReached !== '1' && !groupReached) {
			const name = el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 40);
			left.push(`<${el.tagName.toLowerCase()} ${(el as HTMLInputElement).type ?? ''}> ${name}`);
		}
	}
	return left;
}

/**
 * Tabs through the whole page once (until the focus comes round again). Every visible, enabled
 * control that a pointer can use is reached, and each one shows its focus. The page records the
 * pass (startPass); the test presses Tab as often as the page seems to have tab stops, and
 * reads the pass then, and after every ten more presses until the focus has come round.
 */
async function expectKeyboardReach(page: Page, state: string) {
	const stops = await page.evaluate(startPass, CONTROLS);
	let pass = { looped: false, hidden: [] as string[] };
	for (let presses = 0, run = stops + 2; !pass.looped && presses < 300; presses += run, run = 10) {
		for (let i = 0; i < run; i++) await page.keyboard.press('Tab');
		pass = await page.evaluate(passState);
	}
	expect(await page.evaluate(unreachedControls, CONTROLS), `controls Tab does not reach in ${state}`).toEqual([]);
	expect(pass.hidden, `focus not visible in ${state}`).toEqual([]);
}

/** Presses each key in turn; each moves the focus to its element. */
async function keysMoveFocus(page: Page, steps: [string, Locator][]) {
	for (const [key, target] of steps) {
		await page.keyboard.press(key);
		await expect(target).toBeFocused();
	}
}

async function checkState(page: Page, state: string) {
	await expectNoViolations(page, state);
	await expectKeyboardReach(page, state);
}

test.use({ reducedMotion: 'reduce' });
// Each journey tabs through its page several times, a round trip to the browser for every
// key: on two loaded cores one page state takes about a minute, and the Library's five took
// four. A limit, not a wait.
test.describe.configure({ timeout: 600_000 });

test.beforeEach(({ branch }) => {
	// The pages' markup is the same in both branches.
	test.skip(branch === 'desktop', 'checked in the browser branch');
});

test('set-up: every step, and a step change takes the focus to its heading', async ({ page }) => {
	await page.goto('/setup');
	const step = page.getByRole('main');
	await expect(page.getByRole('button', { name: 'Get Started' })).toBeVisible();
	await checkState(page, 'set-up, welcome');

	await page.getByRole('button', { name: 'Get Started' }).focus();
	await page.keyboard.press('Enter');
	const connection = page.getByRole('heading', { level: 1, name: 'How would you like to create music?' });
	await expect(connection).toBeFocused();
	await expect(step.getByRole('heading', { level: 1 })).toHaveCount(1);
	await checkState(page, 'set-up, connection');

	// The server card by keyboard: its title is the button that selects it.
	await page.getByRole('button', { name: 'Connect to Server', exact: true }).focus();
	await page.keyboard.press('Enter');
	await expect(page.getByLabel('Server URL')).toBeVisible();
	await checkState(page, 'set-up, connection to a server');

	await page.getByRole('button', { name: 'Local Studio', exact: true }).focus();
	await page.keyboard.press('Space');
	await page.getByRole('button', { name: 'Next' }).focus();
	await page.keyboard.press('Enter');
	await expect(page.getByRole('heading', { level: 1, name: 'Local Setup' })).toBeFocused();
	await checkState(page, 'set-up, local checks');

	await page.getByRole('button', { name: 'Next' }).focus();
	await page.keyboard.press('Enter');
	await expect(page.getByRole('heading', { level: 1, name: "You're all set!" })).toBeFocused();
	await checkState(page, 'set-up, summary');
});

/** Opens a page once the connection monitor has the engine (set-up done). */
async function open(page: Page, path: string) {
	await completeSetup(page);
	await openPage(page, path);
}

async function expectOneMainHeading(page: Page, name: string) {
	await expect(page.getByRole('main').getByRole('heading', { level: 1 })).toHaveCount(1);
	await expect(page.getByRole('heading', { level: 1 })).toHaveText(name);
}

test('studio: the page, its results, the sessions drop-down and the save dialog', async ({ page, engine }) => {
	await page.clock.install();
	await open(page, '/studio');
	await expectOneMainHeading(page, 'Studio Session');
	await checkState(page, 'studio');

	await engine.scriptJobs({
		statuses: ['queued', 'completed'],
		result: {
			variants: [
				{ id: 'trk-1', audio_url: '/api/v1/studio/tracks/trk-1/audio', duration_seconds: 0 },
				{ id: 'trk-2', genre: 'ambient' }
			]
		}
	});
	await page.getByLabel('Style / Caption').fill('results please');
	// The clock stands still until the queued job is seen: the poll 3 s on finds it completed.
	await pauseClock(page);
	await page.getByRole('button', { name: 'Generate music' }).click();
	await expect(page.getByTestId('job-card')).toBeVisible();
	await page.clock.runFor(3000);
	await expect(page.getByTestId('variant-card')).toHaveCount(2);
	await page.clock.resume();
	// A track of length 0 still reads a number.
	await expect(page.getByRole('slider', { name: 'Audio waveform' })).toHaveAttribute('aria-valuenow', '0');
	await checkState(page, 'studio with results');

	await page.getByRole('button', { name: 'Sessions', exact: true }).click();
	await expect(page.getByText('Recent Sessions')).toBeVisible();
	await expect(page.getByRole('button', { name: 'Close sessions panel' })).toHaveAttribute('tabindex', '-1');
	await expectNoViolations(page, 'studio, sessions drop-down');
	await page.keyboard.press('Escape');

	await page.getByRole('button', { name: 'Save current session' }).click();
	await expect(page.getByRole('dialog', { name: 'Save Session' })).toBeVisible();
	await expectNoViolations(page, 'studio, save session dialog');
});

test('chat: a conversation, its message actions and menu by keyboard, and its dialogs', async ({ page, engine }) => {
	const at = new Date(Date.now() - 60_000).toISOString();
	const conv = (id: string, title: string, messages: { role: string; content: string }[] = []) => ({
		id,
		title,
		pinned: false,
		updated_at: at,
		overrides: {},
		messages: messages.map((m, i) => ({ id: `${id}-m${i}`, timestamp: at, ...m }))
	});
	await engine.setState({
		conversations: [
			conv('c1', 'First', [
				{ role: 'user', content: 'a slow song' },
				{ role: 'assistant', content: 'Here is **one**.' }
			]),
			conv('c2', 'Second')
		]
	});
	await open(page, '/chat');
	await expectOneMainHeading(page, 'First');
	await expect(page.getByRole('article')).toHaveCount(2);
	await checkState(page, 'chat with a conversation');

	// The user message's actions, by keyboard: shown while the message has the focus.
	const userMessage = page.getByRole('article', { name: 'You message' });
	await userMessage.focus();
	const actions = userMessage.getByRole('toolbar', { name: 'Message actions' });
	await expect(actions).toBeVisible();
	const action = (name: string) => actions.getByRole('button', { name });
	await keysMoveFocus(page, [
		['Tab', action('Copy message text')],
		['Tab', action('Edit message')],
		['Tab', action('Delete message')],
		['Shift+Tab', action('Edit message')]
	]);
	await page.keyboard.press('Enter');
	// A later message goes with the edit: the question first.
	const question = page.getByRole('alertdialog');
	await expect(question).toBeVisible();
	await expectNoViolations(page, 'chat, question before an edit');
	await question.getByRole('button', { name: 'Confirm' }).focus();
	await page.keyboard.press('Enter');
	const editor = page.getByRole('textbox', { name: 'Edit message content' });
	await expect(editor).toBeFocused();
	await expectNoViolations(page, 'chat, editing a message');
	await editor.press('Escape');
	await expect(editor).toHaveCount(0);
	await page.getByRole('button', { name: /^Second/ }).focus();
	await expect(actions).toHaveCount(0); // the focus has left the message

	// The conversation menu: Shift+F10 and the context-menu key on the focused row.
	const row = page.getByRole('button', { name: /^Second/ });
	const menu = page.getByRole('menu', { name: 'Conversation actions' });
	for (const key of ['Shift+F10', 'ContextMenu']) {
		await row.focus();
		await page.keyboard.press(key);
		const item = (name: string) => menu.getByRole('menuitem', { name });
		await expect(item('Pin')).toBeFocused();
		await keysMoveFocus(page, [
			['ArrowDown', item('Rename')],
			['ArrowDown', item('Delete')],
			['ArrowDown', item('Pin')],
			['ArrowUp', item('Delete')]
		]);
		await expectNoViolations(page, 'chat, conversation menu');
		await page.keyboard.press('Escape');
		await expect(menu).toHaveCount(0);
		await expect(row).toBeFocused();
	}
	// Enter chooses: Pin moves the row to the pinned group.
	await row.focus();
	await page.keyboard.press('Shift+F10');
	await page.keyboard.press('Enter');
	await expect(menu).toHaveCount(0);
	await expect(page.getByText('Pinned')).toBeVisible();
	// The pointer's right click still opens it, and leaves the focus where it was.
	await page.getByRole('button', { name: /^First/ }).click({ button: 'right' });
	await expect(menu).toBeVisible();
	await expect(menu.getByRole('menuitem', { name: 'Pin' })).toBeVisible();
	await expect(menu.getByRole('menuitem', { name: 'Pin' })).not.toBeFocused();
	await page.keyboard.press('Escape');

	await page.getByRole('button', { name: 'Open chat settings' }).click();
	await expect(page.getByRole('dialog', { name: 'Chat Settings' })).toBeVisible();
	await expectNoViolations(page, 'chat, settings dialog');
	await page.getByRole('dialog', { name: 'Chat Settings' }).getByRole('button', { name: 'Cancel' }).click();

	await page.getByRole('button', { name: 'Extract parameters and send to Studio' }).click();
	await expect(page.getByRole('dialog', { name: 'Send to The Engineer?' })).toBeVisible();
	await expectNoViolations(page, 'chat, extraction dialog');
});

test('library: grid and list by keyboard, the drawer and the dialogs', async ({ page }) => {
	await open(page, '/library');
	await expectOneMainHeading(page, 'Library');
	const cards = page.getByTestId('track-card');
	await expect(cards).toHaveCount(3);
	await checkState(page, 'library grid');

	// A card holds no control inside another; its title opens the drawer, by Enter or Space.
	const first = cards.first();
	const title = (await first.getAttribute('aria-label'))!;
	await expect(first).toHaveRole('group');
	for (const key of ['Enter', ' ']) {
		await first.getByRole('button', { name: title, exact: true }).focus();
		await page.keyboard.press(key);
		const drawer = page.getByRole('dialog', { name: `Track details for ${title}` });
		await expect(drawer).toBeVisible();
		if (key === 'Enter') await expectNoViolations(page, 'library, track drawer');
		await page.keyboard.press('Escape');
		await expect(drawer).toHaveCount(0);
	}
	// A click elsewhere on the card still opens it.
	await first.getByText(/^\d+:\d\d$/).click();
	await expect(page.getByRole('dialog', { name: `Track details for ${title}` })).toBeVisible();
	await page.getByRole('dialog').getByRole('button', { name: 'Variation' }).click();
	await expect(page.getByRole('dialog', { name: 'Create Variation' })).toBeVisible();
	await expectNoViolations(page, 'library, variation dialog');
	await page.getByRole('dialog', { name: 'Create Variation' }).getByRole('button', { name: 'Cancel' }).click();

	await page.getByRole('button', { name: 'Enter selection mode' }).click();
	await page.getByRole('button', { name: 'Select All' }).click();
	await checkState(page, 'library grid, selection mode');
	await page.getByRole('button', { name: 'Edit Selected' }).click();
	await expect(page.getByRole('dialog', { name: 'Batch Edit' })).toBeVisible();
	await expectNoViolations(page, 'library, batch edit');
	await page.getByRole('dialog', { name: 'Batch Edit' }).getByRole('button', { name: 'Cancel' }).click();
	await page.getByRole('button', { name: 'Exit selection mode' }).click();

	await page.getByRole('button', { name: 'List view' }).click();
	await expect(page.getByTestId('track-row')).toHaveCount(3);
	await checkState(page, 'library list');
});

/**
 * Takes `action` on a still clock and checks the page with the message it shows over the open
 * dialog: the message is there before axe runs and still there after.
 */
async function checkMessageOverDialog(page: Page, action: () => Promise<void>, message: Locator, state: string) {
	await withStillClock(page, async () => {
		await action();
		await expect(message).toBeVisible();
		await expectNoViolations(page, state, { stillClock: true });
		await expect(message).toBeVisible();
	});
}

test('a page message over an open dialog: the track drawer, and the Save Session dialog', async ({ page, engine }) => {
	await page.clock.install();
	await open(page, '/library');
	const first = page.getByTestId('track-card').first();
	await first.getByRole('button', { name: (await first.getAttribute('aria-label'))!, exact: true }).click();
	const drawer = page.getByRole('dialog', { name: /^Track details for / });
	await expect(drawer).toBeVisible();
	await engine.fault({ method: 'PUT', path: '/api/v1/studio/tracks/*', status: 500, times: 1 });
	await checkMessageOverDialog(
		page,
		() => drawer.getByRole('button', { name: 'Rate 2 of 5' }).click(),
		page.getByRole('alert').filter({ hasText: 'Failed to rate track' }),
		'library, a message over the track drawer'
	);

	await page.keyboard.press('Escape');
	await expect(drawer).toHaveCount(0);
	await page.getByRole('link', { name: 'Studio (press 2)' }).click();
	await page.getByRole('button', { name: 'Save current session' }).click();
	const dialog = page.getByRole('dialog', { name: 'Save Session' });
	await dialog.getByLabel('Session Name').fill('Synthwave EP');
	await engine.fault({ method: 'POST', path: '/api/v1/studio/sessions', status: 500, body: 'db locked', times: 1 });
	await checkMessageOverDialog(
		page,
		() => dialog.getByRole('button', { name: 'Save Session' }).click(),
		page.getByRole('status').filter({ hasText: 'Failed to save session' }),
		'studio, a message over the Save Session dialog'
	);
});

test('settings', async ({ page }) => {
	await open(page, '/settings');
	await expectOneMainHeading(page, 'Settings');
	await checkState(page, 'settings');
});

test('help', async ({ page }) => {
	await open(page, '/help');
	await expect(page.getByRole('main').getByRole('heading', { level: 1 })).toHaveCount(1);
	await checkState(page, 'help');
	await page.getByLabel('Search help topics').fill('no such topic anywhere');
	await expectOneMainHeading(page, 'No help topics found');
	await expectNoViolations(page, 'help, nothing found');
});

test('publish: each tab', async ({ page }) => {
	await open(page, '/publish');
	await expectOneMainHeading(page, 'Publish');
	// Read, not shown: the heading is clipped to a single pixel.
	expect((await page.getByRole('heading', { level: 1 }).boundingBox())?.width).toBeLessThanOrEqual(1);
	const tabs = page.getByRole('tab');
	const count = await tabs.count();
	for (let i = 0; i < count; i++) {
		await tabs.nth(i).click();
		await expect(tabs.nth(i)).toHaveAttribute('aria-selected', 'true');
		await checkState(page, `publish, tab ${await tabs.nth(i).textContent()}`);
	}
});
