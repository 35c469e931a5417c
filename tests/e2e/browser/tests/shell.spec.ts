import { completeSetup, countStartedRequests, expect, hostCalls, openPage, pauseClock, test, stopClockAt } from '../support';

const HEALTH = '/api/v1/studio/health';

test.describe('first-run gate and connection monitor start', () => {
	test('a first start goes to set-up, and the monitor waits until set-up is left', async ({ page, engine, branch }) => {
		// The health checks the page starts are counted as it starts them, not as they arrive.
		const startedChecks = await countStartedRequests(page, HEALTH);
		await page.clock.install();
		await page.goto('/');
		await expect(page).toHaveURL(/\/setup$/);
		await expect(page.getByRole('button', { name: 'Get Started' })).toBeVisible();
		await expect(page.getByRole('navigation', { name: 'Main navigation' })).toHaveCount(0);
		// A wrongly started monitor checks at once, or after its retry or its interval: past both.
		await page.clock.runFor(31_000);
		expect(await startedChecks()).toBe(0);
		if (branch === 'desktop') expect(await hostCalls(page)).toEqual([]);

		// Set-up finishes; leaving "/setup" starts the monitor exactly once.
		await page.evaluate(() => localStorage.setItem('plovex_setup_complete', 'true'));
		await page.keyboard.press('1');
		await expect(page).toHaveURL(/\/chat$/);
		await expect.poll(async () => (await engine.requestsTo(HEALTH)).length).toBe(1);
		// The clock stands still from here, so the monitor's next check (in 30 s) stays away.
		await pauseClock(page);
		await page.keyboard.press('2');
		await page.clock.runFor(100);
		await expect(page).toHaveURL(/\/studio$/);
		await expect(page.getByRole('heading', { name: 'Studio Session' })).toBeVisible();
		expect(await startedChecks()).toBe(1);
		expect(await engine.requestsTo(HEALTH)).toHaveLength(1);
	});

	test('a deep link before set-up is sent to set-up', async ({ page }) => {
		await page.goto('/library');
		await expect(page).toHaveURL(/\/setup$/);
	});

	test('a start at "/" after set-up shows the chat with its tab marked, monitor started once', async ({
		page,
		engine,
		branch
	}) => {
		await completeSetup(page);
		await page.goto('/');
		await expect(page).toHaveURL(/\/chat$/);
		await expect(page).toHaveTitle('Chat - Plovex Studio');
		const chat = page.getByRole('link', { name: 'Chat (press 1)' });
		await expect(chat).toHaveAttribute('aria-current', 'page');
		await expect(chat).toHaveClass(/tab-active/);
		await expect(page.locator('[aria-current="page"]')).toHaveCount(1);
		await expect.poll(async () => (await engine.requestsTo(HEALTH)).length).toBe(1);
		const [health] = await engine.requestsTo(HEALTH);
		if (branch === 'browser') {
			// Same origin: a plain GET, no JSON content type.
			expect(health!.headers['Origin']).toBeUndefined();
		} else {
			expect((await hostCalls(page)).map((c) => c.command)).toEqual(['get_backend_url', 'get_backend_status']);
		}
		expect(health!.headers['Content-Type']).toBeUndefined();
	});

	test('a path that matches no route shows the 404 view inside the frame', async ({ page }) => {
		await completeSetup(page);
		await page.goto('/no/such/page');
		await expect(page.getByRole('heading', { name: '404' })).toBeVisible();
		await expect(page.getByText('Not Found')).toBeVisible();
		await expect(page.getByRole('navigation', { name: 'Main navigation' })).toBeVisible();
		await expect(page.locator('[aria-current="page"]')).toHaveCount(0);
	});
});

test.describe('navigation bar and shortcuts', () => {
	const tabs = [
		{ n: 1, label: 'Chat', path: '/chat', title: 'Chat - Plovex Studio' },
		{ n: 2, label: 'Studio', path: '/studio', title: 'Studio - Plovex Studio' },
		{ n: 3, label: 'Library', path: '/library', title: 'Library - Plovex Studio' },
		{ n: 4, label: 'Publish', path: '/publish', title: 'Publish - Plovex Music Studio' },
		{ n: 5, label: 'Settings', path: '/settings', title: 'Settings - Plovex Music Studio' },
		{ n: 6, label: 'Help', path: '/help', title: 'Help - Plovex Music Studio' }
	];

	test('digits 1-6 open the tabs, each with its title and current-page marker', async ({ page }) => {
		await completeSetup(page);
		await openPage(page, '/help');
		for (const tab of tabs) {
			await page.keyboard.press(String(tab.n));
			await expect(page).toHaveURL(new RegExp(`${tab.path}$`));
			await expect(page).toHaveTitle(tab.title);
			const link = page.getByRole('link', { name: `${tab.label} (press ${tab.n})` });
			await expect(link).toHaveAttribute('aria-current', 'page');
			// One tab of the bar is current (a page may mark its own sections too).
			await expect(page.getByRole('navigation', { name: 'Main navigation' }).locator('[aria-current="page"]')).toHaveCount(1);
		}
		for (const key of ['7', '0', 'Shift+3', 'Alt+3']) {
			await page.keyboard.press(key);
			await expect(page, key).toHaveURL(/\/help$/);
		}
		await page.getByRole('link', { name: 'Library (press 3)' }).click();
		await expect(page).toHaveURL(/\/library$/);
		await page.getByRole('link', { name: "Plove's Music Studio home" }).click();
		await expect(page).toHaveURL(/\/chat$/);
	});

	test('typing in a field keeps digits as text, while Ctrl/Meta shortcuts still work', async ({ page }) => {
		await completeSetup(page);
		await openPage(page, '/library');
		await page.evaluate(() => {
			const input = document.createElement('input');
			input.id = 'probe';
			const area = document.createElement('textarea');
			area.id = 'area';
			document.querySelector('main')!.append(input, area);
		});
		await page.locator('#probe').focus();
		await page.keyboard.press('3');
		await page.keyboard.press('5');
		await expect(page.locator('#probe')).toHaveValue('35');
		await expect(page).toHaveURL(/\/library$/);

		await page.locator('#area').focus();
		await page.keyboard.press('Control+Shift+KeyN');
		await expect(page).toHaveURL(/\/library$/);
		await page.keyboard.press('Control+n');
		await expect(page).toHaveURL(/\/studio$/);
		await page.keyboard.press('Control+Shift+H');
		await expect(page).toHaveURL(/\/help$/);
		await page.keyboard.press('Meta+g');
		await expect(page).toHaveURL(/\/studio$/);
	});

	test('Space and digits outside fields have their default suppressed; inside fields they type', async ({ page }) => {
		await completeSetup(page);
		await openPage(page, '/chat');
		await page.evaluate(() => {
			const w = window as unknown as { seen: string[] };
			w.seen = [];
			// Registered after the layout's listener, so it sees the layout's decision.
			window.addEventListener('keydown', (e) => w.seen.push(`${e.key === ' ' ? 'Space' : e.key}:${e.defaultPrevented}`));
			const input = document.createElement('input');
			input.id = 'probe';
			document.querySelector('main')!.append(input);
		});
		await page.getByRole('link', { name: 'Chat (press 1)' }).focus();
		await page.keyboard.press('Space');
		await page.locator('#probe').focus();
		await page.keyboard.press('Space');
		await page.keyboard.press('Escape');
		await page.keyboard.press('1');
		expect(await page.evaluate(() => (window as unknown as { seen: string[] }).seen)).toEqual([
			'Space:true',
			'Space:false',
			'Escape:false',
			'1:true'
		]);
		await expect(page.locator('#probe')).toHaveValue(' ');
	});

	test('Escape dispatches plovex:escape and takes the focus out of a field', async ({ page }) => {
		await completeSetup(page);
		await openPage(page, '/chat');
		await page.evaluate(() => {
			const w = window as unknown as { escapes: number };
			w.escapes = 0;
			document.addEventListener('plovex:escape', () => w.escapes++);
			const input = document.createElement('input');
			input.id = 'probe';
			document.querySelector('main')!.append(input);
		});
		await page.locator('#probe').focus();
		await page.keyboard.press('Escape');
		await expect(page.locator('#probe')).not.toBeFocused();
		await page.keyboard.press('Escape');
		expect(await page.evaluate(() => (window as unknown as { escapes: number }).escapes)).toBe(2);
	});

	test('on the set-up page the digits still open the tabs', async ({ page }) => {
		await page.goto('/setup');
		await expect(page.getByRole('heading', { name: "Welcome to Plove's Music Studio" })).toBeVisible();
		await expect(page.getByRole('navigation', { name: 'Main navigation' })).toHaveCount(0);
		await page.keyboard.press('6');
		// Set-up is not complete: the tab opens, and the gate does not run again.
		await expect(page).toHaveURL(/\/help$/);
	});
});

test.describe('connection monitor against the engine', () => {
	// The Settings page says when the monitor last heard from the engine, by the page's clock.
	test.use({ timezoneId: 'UTC', locale: 'en-GB' });

	test('checks again 30 s after a healthy answer and 5 s after a failing one', async ({ page, engine }) => {
		await completeSetup(page);
		// The health checks the page has started, counted as it starts them.
		const started = await countStartedRequests(page, HEALTH);
		// The page's clock stands still but for runFor: a slow machine's real seconds do not
		// add, and an answer settles at the page time of its check.
		await stopClockAt(page, '2026-01-15T10:00:01Z');
		await openPage(page, '/settings');
		const status = page.getByTestId('connection-status');
		const checked = page.getByTestId('connection-checked');
		const answered = async () => (await engine.requestsTo(HEALTH)).map((r) => r.fault?.status ?? 200);

		// Each answer is on the page before the test moves the clock on: the next check is
		// scheduled by then (the same step of the page shows the one and schedules the other).
		await expect(checked).toHaveText('Last checked: 10:00:01');
		await expect(status).toHaveText('connected');
		expect(await answered()).toEqual([200]);
		await engine.fault({ path: HEALTH, status: 503, body: 'warming up', times: 1 });
		await page.clock.runFor(29_999);
		expect(await started()).toBe(1);
		await page.clock.runFor(1);
		expect(await started()).toBe(2);
		await expect(checked).toHaveText('Last checked: 10:00:31');
		await expect(status).toHaveText('error');
		// The fault, set once the first check was in the engine's log, answered the second.
		expect(await answered()).toEqual([200, 503]);

		// The 503 makes the next check come after 5 s.
		await page.clock.runFor(4_999);
		expect(await started()).toBe(2);
		await page.clock.runFor(1);
		expect(await started()).toBe(3);
		await expect(checked).toHaveText('Last checked: 10:00:36');
		await expect(status).toHaveText('connected');
		expect(await answered()).toEqual([200, 503, 200]);

		// Healthy again: back to 30 s.
		await page.clock.runFor(29_999);
		expect(await started()).toBe(3);
		await page.clock.runFor(1);
		expect(await started()).toBe(4);
		await expect(checked).toHaveText('Last checked: 10:01:06');
		expect(await answered()).toEqual([200, 503, 200, 200]);
	});
});

test.describe('a remote engine chosen at set-up', () => {
	// The host starts out pointing at an address where no engine listens.
	test.use({ hostEngineUrl: 'http://127.0.0.1:9' });

	test('is handed to the host before the first check (desktop)', async ({ page, engine, branch }) => {
		test.skip(branch !== 'desktop', 'the host exists only in the desktop window');
		await completeSetup(page, { plovex_connection_mode: 'server', plovex_server_url: ` ${engine.url}/ ` });
		await page.goto('/chat');
		await expect.poll(async () => (await engine.requestsTo(HEALTH)).length).toBe(1);
		const calls = (await hostCalls(page)).map((c) => [c.command, c.args]);
		expect(calls).toEqual([
			['set_backend_url', { url: engine.url }],
			['get_backend_status', {}]
		]);
	});
});
