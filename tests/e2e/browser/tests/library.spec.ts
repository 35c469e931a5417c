import type { Locator, Page } from '@playwright/test';
import {
	browserBranchPage,
	completeSetup,
	DESKTOP_TOO,
	expect,
	openPage,
	pauseClock,
	test,
	type Engine,
	stopClockAt,
	withStillClock
} from '../support';

browserBranchPage();

const TRACKS = '/api/v1/studio/tracks';

/** `n` tracks, newest first by their creation time (track 1 is the newest). */
function manyTracks(n: number, extra: (i: number) => Record<string, unknown> = () => ({})) {
	return Array.from({ length: n }, (_, k) => {
		const i = k + 1;
		return {
			id: `t-${i}`,
			title: `Track ${i}`,
			artist: i % 2 ? 'Ada' : 'Bo',
			genre: i % 3 ? 'pop' : 'rock',
			rating: 0,
			duration_seconds: 60 + i,
			created_at: new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString(),
			...extra(i)
		};
	});
}

/** The query parameters of every logged track list request, in order. */
async function listQueries(engine: Engine) {
	return (await engine.requestsTo(TRACKS)).map((r) => Object.fromEntries(new URLSearchParams(r.query)));
}

async function openLibrary(page: Page) {
	await completeSetup(page);
	await openPage(page, '/library');
}

const cards = (page: Page) => page.getByTestId('track-card');
const toast = (page: Page) => page.getByTestId('toast');
const pageButton = (page: Page, n: number) => page.getByRole('button', { name: `Go to page ${n}`, exact: true });

// Every journey's page has the test's clock, running: a toast read right after its action is
// read on a still clock (withStillClock), since its 4 s can pass while a loaded machine clicks.
test.beforeEach(({ page }) => page.clock.install());

test.describe('the library browser', () => {
	test('opens on page 1, newest first, with the facets and the count', DESKTOP_TOO, async ({ page, engine }) => {
		await openLibrary(page);
		await expect(page).toHaveTitle('Library - Plovex Studio');
		await expect(cards(page)).toHaveCount(3);
		await expect(page.getByTestId('track-count')).toHaveText('3 tracks');
		expect(await listQueries(engine)).toEqual([
			{ sort_by: 'created_at', sort_order: 'desc', limit: '24', offset: '0' }
		]);
		expect(await engine.requestsTo('/api/v1/studio/genres')).toHaveLength(1);
		expect(await engine.requestsTo('/api/v1/studio/artists')).toHaveLength(1);
		await expect(page.getByLabel('Filter by genre').locator('option')).toHaveText([
			'All genres',
			'ambient (1)',
			'pop (1)',
			'rock (1)'
		]);
		await expect(page.getByRole('button', { name: 'Play all 3 tracks' })).toHaveText(/Play All \(3\)/);
		// 3 tracks fit one page: no pagination bar.
		await expect(page.getByRole('navigation', { name: 'Pagination' })).toHaveCount(0);
	});

	test('a typed search reaches the engine once per pause; clearing it reloads at once', async ({ page, engine }) => {
		// The page's clock stands still but for runFor: the keys come at one instant of the
		// page's time however slowly a loaded machine types them, and the pause after them
		// is exactly as long as the test says.
		await stopClockAt(page, '2026-01-15T10:00:01Z');
		await openLibrary(page);
		await expect(cards(page)).toHaveCount(3);
		await engine.clearRequests();
		const search = page.getByLabel('Search tracks');
		await search.pressSequentially('iron');
		await page.clock.runFor(10_000);
		await expect(cards(page)).toHaveCount(1);
		// Every timer of the search has fired: no other list request is left to come.
		expect(await listQueries(engine)).toEqual([
			{ search: 'iron', sort_by: 'created_at', sort_order: 'desc', limit: '24', offset: '0' }
		]);
		await engine.clearRequests();
		await search.fill('');
		// The field's own pause of 300 ms, and no second one before the load.
		await page.clock.runFor(300);
		await expect(cards(page)).toHaveCount(3);
		expect(await listQueries(engine)).toEqual([{ sort_by: 'created_at', sort_order: 'desc', limit: '24', offset: '0' }]);
	});

	test('filters and sort field go back to page 1; the sort direction keeps the page', async ({ page, engine }) => {
		await engine.setState({ tracks: manyTracks(60) });
		await openLibrary(page);
		await pageButton(page, 3).click();
		await expect(page.getByText('Page 3 of 3')).toBeVisible();
		// The page's request reached the engine before its log is cleared.
		await expect.poll(async () => (await listQueries(engine)).map((q) => q.offset)).toContain('48');
		await engine.clearRequests();

		await page.getByRole('button', { name: 'Switch to ascending sort' }).click();
		await expect(page.getByRole('button', { name: 'Switch to descending sort' })).toHaveAttribute('title', 'Sort ascending');
		await expect.poll(() => listQueries(engine)).toEqual([
			{ sort_by: 'created_at', sort_order: 'asc', limit: '24', offset: '48' }
		]);

		await engine.clearRequests();
		await page.getByLabel('Sort tracks by').selectOption('title');
		await expect.poll(() => listQueries(engine)).toEqual([
			{ sort_by: 'title', sort_order: 'asc', limit: '24', offset: '0' }
		]);
		await pageButton(page, 2).click();
		await expect(pageButton(page, 2)).toHaveAttribute('aria-current', 'page');
		await expect.poll(async () => (await listQueries(engine)).map((q) => q.offset)).toContain('24');

		await engine.clearRequests();
		await page.getByLabel('Filter by genre').selectOption('rock');
		await page.getByLabel('Filter by artist').selectOption('Ada');
		await expect.poll(() => listQueries(engine)).toEqual([
			{ genre: 'rock', sort_by: 'title', sort_order: 'asc', limit: '24', offset: '0' },
			{ genre: 'rock', artist: 'Ada', sort_by: 'title', sort_order: 'asc', limit: '24', offset: '0' }
		]);
		await expect(page.getByTestId('track-count')).toHaveText('10 tracks');
	});

	test('the pagination bar moves between pages and marks the current one', async ({ page, engine }) => {
		await engine.setState({ tracks: manyTracks(25) });
		await openLibrary(page);
		const bar = page.getByRole('navigation', { name: 'Pagination' });
		await expect(bar.getByRole('button', { name: /^Go to page/ })).toHaveText(['1', '2']);
		await expect(page.getByRole('button', { name: 'Previous page' })).toBeDisabled();
		await expect(pageButton(page, 1)).toHaveAttribute('aria-current', 'page');
		await page.getByRole('button', { name: 'Next page' }).click();
		await expect(cards(page)).toHaveText([/Track 25/]);
		await expect(page.getByText('Page 2 of 2')).toBeVisible();
		await expect(page.getByRole('button', { name: 'Next page' })).toBeDisabled();
		await expect(pageButton(page, 1)).not.toHaveAttribute('aria-current', 'page');
		expect((await listQueries(engine)).map((q) => q.offset)).toEqual(['0', '24']);
	});

	/**
	 * The library of `count` tracks in a window of `width` x `height`, in `view`, scrolled down to
	 * the pagination bar with the wheel, as a user gets there.
	 */
	async function atPager(page: Page, engine: Engine, count: number, [width, height, view]: readonly [number, number, 'grid' | 'list']) {
		await engine.setState({ tracks: manyTracks(count) });
		await page.setViewportSize({ width, height });
		await openLibrary(page);
		if (view === 'list') await page.getByRole('button', { name: 'List view' }).click();
		const shown = view === 'grid' ? cards(page) : page.getByTestId('track-row');
		const shows = (n: number) => expect(shown.first()).toContainText(new RegExp(`Track ${n}\\b`));
		await shows(1);
		const bar = page.getByRole('navigation', { name: 'Pagination' });
		await page.mouse.move(width / 2, height / 2);
		while (!(await bar.evaluate((el) => el.getBoundingClientRect().bottom <= innerHeight))) await page.mouse.wheel(0, 400);
		return { shown, shows, bar };
	}

	/** Where `locator` stays once a frame no longer moves it (a wheel scrolls smoothly). */
	async function settledBox(locator: Locator) {
		await locator.evaluate(async (el) => {
			const frame = () => new Promise(requestAnimationFrame);
			for (let last = NaN, top = el.getBoundingClientRect().top; top !== last; await frame()) {
				last = top;
				await frame();
				top = el.getBoundingClientRect().top;
			}
		});
		return (await locator.boundingBox())!;
	}

	for (const size of [[1200, 800, 'grid'], [900, 600, 'grid'], [900, 600, 'list']] as const) {
		test(`the pagination bar stays under the pointer while a new page is drawn: ${size[2]} at ${size[0]} x ${size[1]}`, async ({ page, engine }) => {
			const { shows } = await atPager(page, engine, 100, size);
			const next = page.getByRole('button', { name: 'Next page' });
			const box = await settledBox(next);
			const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
			await page.mouse.click(x, y);
			await shows(25);
			// The second click at the same spot goes to the next page again, not to a track.
			await page.mouse.click(x, y);
			await shows(49);
			await expect(page.getByTestId('track-drawer')).toHaveCount(0);
			expect(await next.boundingBox()).toEqual(box);
		});
	}

	for (const size of [[1280, 800, 'grid'], [1000, 700, 'grid'], [900, 600, 'list']] as const) {
		test(`nothing moves under the pointer when the page changes either way, onto a short last page: ${size[2]} at ${size[0]} x ${size[1]}`, async ({
			page,
			engine
		}) => {
			// 27 tracks: the second and last page holds 3.
			const { shown, shows, bar } = await atPager(page, engine, 27, size);
			const place = await settledBox(bar);
			// Two clicks at one spot of each button: the first changes the page, the second finds the
			// same button there (now disabled), never a track.
			for (const [name, to, count] of [
				['Next page', 25, 3],
				['Previous page', 1, 24]
			] as const) {
				const button = page.getByRole('button', { name });
				const box = (await button.boundingBox())!;
				const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
				await page.mouse.click(x, y);
				await shows(to);
				await expect(shown).toHaveCount(count);
				expect(await settledBox(bar)).toEqual(place);
				await page.mouse.click(x, y);
				await expect(button).toBeDisabled();
				expect(await settledBox(bar)).toEqual(place);
				await expect(page.getByTestId('track-drawer')).toHaveCount(0);
			}
		});
	}

	test('a failed page load keeps the tracks and the highlight of the page shown', async ({ page, engine }) => {
		await engine.setState({ tracks: manyTracks(30) });
		await openLibrary(page);
		await expect(cards(page)).toHaveCount(24);
		await engine.fault({ method: 'GET', path: TRACKS, status: 503, body: 'engine busy', times: 1 });
		await withStillClock(page, async () => {
			await pageButton(page, 2).click();
			// Text and role seen at one moment.
			await expect(toast(page).and(page.getByRole('alert'))).toHaveText('Failed to load tracks: engine busy');
		});
		await expect(pageButton(page, 1)).toHaveAttribute('aria-current', 'page');
		await expect(page.getByText('Page 1 of 2')).toBeVisible();
		await expect(cards(page).first()).toContainText('Track 1');
		// The page number went back without another load.
		expect((await listQueries(engine)).map((q) => q.offset)).toEqual(['0', '24']);
	});

	test('a failure with a long unbroken body: the toast wraps it, stays within a third of the window and scrolls', async ({
		page,
		engine
	}) => {
		await page.setViewportSize({ width: 1200, height: 800 });
		await engine.setState({ tracks: manyTracks(30) });
		// The page's clock stands still: the toast stays until the test has measured it.
		await stopClockAt(page, '2026-01-15T10:00:01Z');
		await openLibrary(page);
		await expect(cards(page)).toHaveCount(24);
		const body = `<html>${'x'.repeat(8192)}</html>`;
		await engine.fault({ method: 'GET', path: TRACKS, status: 500, body, times: 1 });
		await pageButton(page, 2).click();
		await expect(toast(page)).toContainText('Failed to load tracks: <html>xxx');
		const box = (await toast(page).boundingBox())!;
		expect(box.height).toBeLessThanOrEqual(800 / 3 + 1);
		expect(box.x).toBeGreaterThanOrEqual(0);
		expect(box.x + box.width).toBeLessThanOrEqual(1200);
		expect(await toast(page).evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
	});

	test('of overlapping loads only the latest is shown', async ({ page, engine }) => {
		await engine.setState({ tracks: manyTracks(60) });
		await openLibrary(page);
		await expect(cards(page)).toHaveCount(24);
		// The load of page 2 answers late, after the load of page 3.
		await engine.fault({
			method: 'GET',
			path: TRACKS,
			status: 200,
			hold: 'page 2',
			body: { tracks: [{ id: 'stale', title: 'Stale answer' }], total: 60 },
			times: 1
		});
		await page.getByRole('button', { name: 'Next page' }).click();
		await expect(pageButton(page, 2)).toHaveAttribute('aria-current', 'page');
		await engine.reached('page 2');
		await pageButton(page, 3).click();
		await expect(cards(page)).toHaveCount(12);
		await expect(cards(page).first()).toContainText('Track 49');
		const staleDone = page.waitForEvent('requestfinished', (r) => r.url().includes('offset=24'));
		await engine.release('page 2');
		await staleDone;
		await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
		await expect(page.getByText('Stale answer')).toHaveCount(0);
		await expect(cards(page).first()).toContainText('Track 49');
		await expect(pageButton(page, 3)).toHaveAttribute('aria-current', 'page');
	});

	test('deleting the last track of the last page steps back to the page before', async ({ page, engine }) => {
		await engine.setState({ tracks: manyTracks(25) });
		await openLibrary(page);
		await pageButton(page, 2).click();
		await expect(cards(page)).toHaveCount(1);
		await page.getByRole('button', { name: 'Enter selection mode' }).click();
		await page.getByRole('button', { name: 'Select', exact: true }).click();
		await expect(page.getByText('1 selected')).toBeVisible();
		await page.getByRole('button', { name: 'Delete Selected' }).click();
		await expect(page.getByRole('alertdialog')).toContainText('Delete 1 track(s)? This cannot be undone.');
		// The toast's 4 s wait on a still clock: a loaded machine can take longer than that to click.
		await pauseClock(page);
		await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
		await expect(toast(page)).toHaveText('1 track(s) deleted');
		await expect(cards(page)).toHaveCount(24);
		await expect(page.getByTestId('empty-state')).toHaveCount(0);
		await expect(page.getByRole('navigation', { name: 'Pagination' })).toHaveCount(0);
		const [del] = await engine.requestsTo(`${TRACKS}/batch-delete`, 'POST');
		expect(JSON.parse(del!.body)).toEqual({ track_ids: ['t-25'] });
		expect((await listQueries(engine)).map((q) => q.offset)).toEqual(['0', '24', '24', '0']);
		// Selection mode ended with the delete.
		await expect(page.getByTestId('selection-bar')).toHaveCount(0);
	});

	test('Delete Selected answered 204: the three tracks the engine deleted are shown gone', DESKTOP_TOO, async ({ page, engine }) => {
		const all = manyTracks(5);
		await engine.setState({ tracks: all });
		await openLibrary(page);
		await expect(cards(page)).toHaveCount(5);
		await page.getByRole('button', { name: 'Enter selection mode' }).click();
		for (const n of [1, 3, 5]) {
			const card = cards(page).filter({ has: page.getByRole('button', { name: `Track ${n}`, exact: true }) });
			await card.getByRole('button', { name: 'Select', exact: true }).click();
		}
		await expect(page.getByText('3 selected')).toBeVisible();
		// The engine deletes the tracks while it holds the request, then answers 204, no body.
		await engine.fault({ method: 'POST', path: `${TRACKS}/batch-delete`, status: 204, body: '', hold: 'batch-delete', times: 1 });
		await engine.clearRequests();
		await page.getByRole('button', { name: 'Delete Selected' }).click();
		await expect(page.getByRole('alertdialog')).toContainText('Delete 3 track(s)? This cannot be undone.');
		await pauseClock(page);
		await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
		await engine.reached('batch-delete');
		const deleted = ['t-1', 't-3', 't-5'];
		await engine.setState({ tracks: all.filter((t) => !deleted.includes(t.id)) });
		await engine.release('batch-delete');
		await expect(toast(page)).toHaveText('3 track(s) deleted');
		await expect(cards(page)).toHaveCount(2);
		await expect(cards(page)).toHaveText([/Track 2/, /Track 4/]);
		await expect(page.getByTestId('track-count')).toHaveText('2 tracks');
		await expect(page.getByTestId('selection-bar')).toHaveCount(0);
		const [del] = await engine.requestsTo(`${TRACKS}/batch-delete`, 'POST');
		expect(JSON.parse(del!.body)).toEqual({ track_ids: deleted });
		// The list and its facets are read again after the delete.
		expect(await engine.requestsTo(TRACKS)).toHaveLength(1);
		expect(await engine.requestsTo('/api/v1/studio/genres')).toHaveLength(1);
		expect(await engine.requestsTo('/api/v1/studio/artists')).toHaveLength(1);
	});

	test('a track with a number id: its cover is drawn, its drawer opens and Select All selects it', async ({ page, engine }) => {
		await engine.setState({ tracks: [{ ...manyTracks(1)[0], id: 42, title: 'Answer' }, ...manyTracks(2).slice(1)] });
		await openLibrary(page);
		await expect(cards(page)).toHaveCount(2);
		// Every cover is drawn: none is left blank by the number id.
		await expect
			.poll(() =>
				page.locator('canvas').evaluateAll((canvases: HTMLCanvasElement[]) =>
					canvases.map((c) => c.getContext('2d')!.getImageData(c.width / 2, c.height / 2, 1, 1).data[3])
				)
			)
			.toEqual([255, 255]);
		await page.getByRole('button', { name: 'Enter selection mode' }).click();
		await page.getByRole('button', { name: 'Select All' }).click();
		await expect(page.getByText('2 selected')).toBeVisible();
		await page.getByRole('button', { name: 'Exit selection mode' }).click();
		await cards(page).first().getByRole('button', { name: 'Answer', exact: true }).click();
		await expect(page.getByRole('dialog', { name: 'Track details for Answer' })).toBeVisible();
	});

	test('"No" to the batch delete sends nothing and keeps the selection', async ({ page, engine }) => {
		await openLibrary(page);
		await page.getByRole('button', { name: 'Enter selection mode' }).click();
		await page.getByRole('button', { name: 'Select All' }).click();
		await expect(page.getByText('3 selected')).toBeVisible();
		await page.getByRole('button', { name: 'Delete Selected' }).click();
		await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).click();
		await expect(page.getByRole('alertdialog')).toHaveCount(0);
		await expect(page.getByText('3 selected')).toBeVisible();
		await expect(page.getByRole('button', { name: 'Deselect' })).toHaveCount(3);
		expect(await engine.requestsTo(`${TRACKS}/batch-delete`, 'POST')).toHaveLength(0);
	});

	test('a failed batch delete keeps the selection', async ({ page, engine }) => {
		await openLibrary(page);
		await page.getByRole('button', { name: 'Enter selection mode' }).click();
		await page.getByRole('button', { name: 'Select', exact: true }).first().click();
		await engine.fault({ path: `${TRACKS}/batch-delete`, status: 500, body: 'nope' });
		await page.getByRole('button', { name: 'Delete Selected' }).click();
		await withStillClock(page, async () => {
			await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
			await expect(toast(page)).toHaveText('Batch delete failed');
		});
		await expect(page.getByText('1 selected')).toBeVisible();
	});

	test('batch edit sends only the fields left after trimming, trimmed', async ({ page, engine }) => {
		await openLibrary(page);
		await page.getByRole('button', { name: 'Enter selection mode' }).click();
		const select = page.getByRole('button', { name: 'Select', exact: true });
		await select.nth(0).click();
		await select.nth(0).click(); // the first "Select" is now "Deselect": this is the second card
		await page.getByRole('button', { name: 'Edit Selected' }).click();
		const dialog = page.getByRole('dialog', { name: 'Batch Edit' });
		await expect(dialog).toContainText('Update 2 selected track(s). Only non-empty fields will be applied.');
		for (const label of ['Genre', 'Artist', 'Album', 'Mood']) await dialog.getByLabel(label).fill('   ');
		await withStillClock(page, async () => {
			await dialog.getByRole('button', { name: 'Apply to 2 Tracks' }).click();
			await expect(toast(page)).toHaveText('No fields to update');
		});
		expect(await engine.requestsTo(`${TRACKS}/batch-update`, 'POST')).toHaveLength(0);

		// Escape closes the dialog and keeps what was typed.
		await dialog.getByLabel('Genre').fill('  jazz  ');
		await dialog.getByLabel('Album').fill('Night Set ');
		await page.keyboard.press('Escape');
		await expect(dialog).toHaveCount(0);
		await page.getByRole('button', { name: 'Edit Selected' }).click();
		await expect(dialog.getByLabel('Genre')).toHaveValue('  jazz  ');

		await withStillClock(page, async () => {
			await dialog.getByRole('button', { name: 'Apply to 2 Tracks' }).click();
			await expect(toast(page)).toHaveText('2 track(s) updated');
		});
		await expect(dialog).toHaveCount(0);
		const [update] = await engine.requestsTo(`${TRACKS}/batch-update`, 'POST');
		expect(JSON.parse(update!.body)).toEqual({
			track_ids: ['trk-1', 'trk-2'],
			updates: { genre: 'jazz', album: 'Night Set' }
		});
		await expect(page.getByTestId('selection-bar')).toHaveCount(0);
		await expect(page.getByLabel('Filter by genre').locator('option')).toContainText(['jazz (2)']);

		// Cancel empties the fields.
		await page.getByRole('button', { name: 'Enter selection mode' }).click();
		await page.getByRole('button', { name: 'Select', exact: true }).first().click();
		await page.getByRole('button', { name: 'Edit Selected' }).click();
		await dialog.getByLabel('Mood').fill('dark');
		await dialog.getByRole('button', { name: 'Cancel' }).click();
		await page.getByRole('button', { name: 'Edit Selected' }).click();
		await expect(dialog.getByLabel('Mood')).toHaveValue('');
		await expect(dialog.getByRole('button', { name: 'Apply to 1 Track' })).toBeVisible();
	});

	test('import through the file chooser, twice with the same file; a refusal is shown', DESKTOP_TOO, async ({ page, engine }) => {
		await openLibrary(page);
		await expect(cards(page)).toHaveCount(3);
		const file = { name: 'my-demo.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF....WAVEfake audio') };
		for (const n of [1, 2]) {
			const chooser = page.waitForEvent('filechooser');
			await page.getByRole('button', { name: 'Import Audio' }).click();
			await withStillClock(page, async () => {
				await (await chooser).setFiles(file);
				await expect(toast(page)).toHaveText('Audio imported to library');
			});
			await expect(cards(page)).toHaveCount(3 + n);
		}
		const imports = await engine.requestsTo(`${TRACKS}/import`, 'POST');
		expect(imports).toHaveLength(2);
		expect(imports[0]!.headers['Content-Type']).toMatch(/^multipart\/form-data; boundary=/);
		expect(imports[0]!.body).toContain('filename="my-demo.wav"');
		expect(imports[0]!.body).toContain('RIFF....WAVEfake audio');

		await engine.fault({ path: `${TRACKS}/import`, status: 415, body: 'Unsupported audio format' });
		const chooser = page.waitForEvent('filechooser');
		await page.getByRole('button', { name: 'Import Audio' }).click();
		await withStillClock(page, async () => {
			await (await chooser).setFiles(file);
			await expect(toast(page)).toHaveText('Import failed: Unsupported audio format');
		});
		await expect(page.getByRole('button', { name: 'Import Audio' })).toBeEnabled();
		await expect(cards(page)).toHaveCount(5);
	});

	test('rating a card sends the stars and shows the answer; a failure keeps the old rating', DESKTOP_TOO, async ({ page, engine }) => {
		await openLibrary(page);
		const card = cards(page).filter({ hasText: 'Night Rain' });
		await card.getByRole('button', { name: 'Rate 4 of 5' }).click();
		await expect(card.getByRole('group', { name: 'Star rating: 4 of 5' })).toBeVisible();
		const [put] = await engine.requestsTo(`${TRACKS}/trk-2`, 'PUT');
		expect(JSON.parse(put!.body)).toEqual({ rating: 4 });
		// The click on a star did not open the drawer.
		await expect(page.getByTestId('track-drawer')).toHaveCount(0);

		await engine.fault({ method: 'PUT', path: `${TRACKS}/trk-2`, status: 500 });
		await withStillClock(page, async () => {
			await card.getByRole('button', { name: 'Rate 1 of 5' }).click();
			await expect(toast(page)).toHaveText('Failed to rate track');
		});
		await expect(card.getByRole('group', { name: 'Star rating: 4 of 5' })).toBeVisible();
	});

	test('play one track, or the whole page from its first track', DESKTOP_TOO, async ({ page, engine }) => {
		await openLibrary(page);
		await page.getByRole('button', { name: 'Play Night Rain' }).click();
		await expect.poll(async () => (await engine.requestsTo(`${TRACKS}/trk-2/audio`)).length).toBeGreaterThan(0);
		await expect(page.getByTestId('track-drawer')).toHaveCount(0);
		await page.getByRole('button', { name: 'Play all 3 tracks' }).click();
		// Newest first: the first track of the page is the one the engine listed first.
		const first = (await cards(page).first().getAttribute('aria-label'))!;
		const firstId = { 'Morning Drive': 'trk-1', 'Night Rain': 'trk-2', 'Iron Steps': 'trk-3' }[first];
		await expect.poll(async () => (await engine.requestsTo(`${TRACKS}/${firstId}/audio`)).length).toBeGreaterThan(0);
	});

	test('list view: rows with their columns, opening the drawer, selection without opening', async ({ page }) => {
		await page.setViewportSize({ width: 1400, height: 900 });
		await openLibrary(page);
		await page.getByRole('button', { name: 'List view' }).click();
		await expect(page.getByRole('button', { name: 'List view' })).toHaveAttribute('aria-pressed', 'true');
		const rows = page.getByTestId('track-row');
		await expect(rows).toHaveCount(3);
		const row = rows.filter({ hasText: 'Iron Steps' });
		await expect(row).toContainText('0:30');
		await expect(row).toContainText('Jan 15, 2026');
		await expect(row).toContainText('rock');
		await row.focus();
		await page.keyboard.press('Enter');
		await expect(page.getByRole('dialog', { name: 'Track details for Iron Steps' })).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(page.getByTestId('track-drawer')).toHaveCount(0);

		await page.getByRole('button', { name: 'Enter selection mode' }).click();
		await row.getByRole('button', { name: 'Select' }).click();
		await expect(row.getByRole('button', { name: 'Deselect' })).toBeVisible();
		await expect(page.getByTestId('track-drawer')).toHaveCount(0);
		// In selection mode a click on the row still opens the drawer.
		await row.getByText('Iron Steps').click();
		await expect(page.getByTestId('track-drawer')).toBeVisible();
	});

	test('empty states: an empty library, and no match for the filters', async ({ page, engine }) => {
		await engine.setState({ tracks: [] });
		await openLibrary(page);
		const empty = page.getByTestId('empty-state');
		await expect(empty.getByRole('heading')).toHaveText('Your library is empty');
		await expect(empty).toContainText('Generate your first track in the Studio, or import existing audio files.');
		await expect(empty.getByRole('link', { name: 'Go to Studio to create music' })).toHaveAttribute('href', '/studio');
		const chooser = page.waitForEvent('filechooser');
		await empty.getByRole('button', { name: 'Import audio file' }).click();
		await chooser;
		await expect(page.getByTestId('track-count')).toHaveCount(0);

		await engine.setState({ tracks: manyTracks(3) });
		await page.getByLabel('Search tracks').fill('zzz');
		await expect(empty.getByRole('heading')).toHaveText('No tracks match your filters');
		await expect(empty).toContainText('Try adjusting your search or filter criteria.');
		await expect.poll(async () => (await listQueries(engine)).some((q) => q.search === 'zzz')).toBe(true);
		await engine.clearRequests();
		await empty.getByRole('button', { name: 'Clear Filters' }).click();
		await expect(cards(page)).toHaveCount(3);
		await expect(page.getByLabel('Search tracks')).toHaveValue('');
		expect(await listQueries(engine)).toEqual([{ sort_by: 'created_at', sort_order: 'desc', limit: '24', offset: '0' }]);
	});

	test('a slow first load shows placeholder cards', async ({ page, engine }) => {
		await engine.fault({ method: 'GET', path: TRACKS, status: 200, hold: 'first load', body: { tracks: [], total: 0 }, times: 1 });
		await openLibrary(page);
		await expect(page.getByTestId('library-placeholders')).toBeVisible();
		await engine.release('first load');
		await expect(page.getByTestId('empty-state')).toBeVisible();
		await expect(page.getByTestId('library-placeholders')).toHaveCount(0);
	});

	test('a second toast replaces the first and stays its full time', async ({ page, engine }) => {
		// The page's clock stands still but for runFor: a toast's 4 s are the test's, however
		// slowly a loaded machine clicks.
		await stopClockAt(page, '2026-01-15T10:00:01Z');
		await openLibrary(page);
		await engine.fault({ method: 'PUT', path: `${TRACKS}/*`, status: 500 });
		await cards(page).first().getByRole('button', { name: 'Rate 1 of 5' }).click();
		await expect(toast(page)).toHaveText('Failed to rate track');
		await page.clock.runFor(2500);
		await page.getByRole('button', { name: 'Enter selection mode' }).click();
		await page.getByRole('button', { name: 'Select', exact: true }).first().click();
		await page.getByRole('button', { name: 'Edit Selected' }).click();
		await page.getByRole('dialog').getByRole('button', { name: /^Apply/ }).click();
		await expect(toast(page)).toHaveText('No fields to update');
		await expect(toast(page)).toHaveCount(1);
		// Past the first toast's end, within the second's.
		await page.clock.runFor(2500);
		await expect(toast(page)).toHaveText('No fields to update');
		await page.clock.runFor(1499);
		await expect(toast(page)).toHaveText('No fields to update');
		await page.clock.runFor(1);
		await expect(toast(page)).toHaveCount(0);
	});
});

test.describe('the track details drawer', () => {
	const drawer = (page: Page) => page.getByRole('dialog', { name: /^Track details for / });

	async function openTrack(page: Page, title: string) {
		await cards(page).filter({ hasText: title }).getByText(title, { exact: true }).click();
		await expect(drawer(page)).toBeVisible();
		return drawer(page);
	}

	async function withLyrics(engine: Engine, lyrics: string) {
		const state = await engine.state();
		const tracks = (state.tracks as Record<string, unknown>[]).map((t) => (t.id === 'trk-1' ? { ...t, lyrics } : t));
		await engine.setState({ tracks });
	}

	test('shows the details, tags and actions of the track', async ({ page }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		await expect(d).toHaveAccessibleName('Track details for Morning Drive');
		await expect(d.getByRole('heading', { name: 'Track Details' })).toBeVisible();
		const value = (label: string) => d.locator('dt', { hasText: new RegExp(`^${label}$`) }).locator('+ dd');
		const expected = { Duration: '0:30', Genre: 'pop', BPM: '118', Key: 'C major', Mood: 'happy', Format: 'wav', Size: '15.7 KB' };
		for (const [label, text] of Object.entries(expected)) await expect(value(label)).toHaveText(text);
		await expect(value('Added')).toHaveText(/^Jan 1[45], 2026, \d{1,2}:\d{2}\s[AP]M$/);
		await expect(d.locator('.lib-chip')).toHaveText(['bright', 'synth']);
		await expect(d.getByRole('heading', { name: 'Lyrics' })).toHaveCount(0);
		await expect(d.getByRole('button', { name: 'Add', exact: true })).toBeVisible();
		await expect(d.getByRole('button', { name: 'Generate Art' })).toBeVisible();
		for (const name of ['Play', 'Edit', 'Variation', 'Export', 'Delete']) {
			await expect(d.getByRole('button', { name, exact: true })).toBeVisible();
		}
		await d.getByRole('button', { name: 'Close', exact: true }).click();
		await expect(drawer(page)).toHaveCount(0);
		await openTrack(page, 'Morning Drive');
		await page.getByRole('button', { name: 'Close drawer' }).click({ position: { x: 20, y: 300 } });
		await expect(drawer(page)).toHaveCount(0);
	});

	test('edit: the changes as typed, empty fields left out; a failed save keeps the form', async ({ page, engine }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Night Rain');
		await d.getByRole('button', { name: 'Edit', exact: true }).click();
		await expect(d.getByLabel('Title')).toHaveValue('Night Rain');
		await expect(d.getByLabel('Tags')).toHaveValue('pads');
		await expect(d.getByLabel('BPM')).toHaveValue('72');
		await d.getByLabel('Title').fill('Night Rain II');
		await d.getByLabel('BPM').fill('0');
		await d.getByLabel('Tags').fill('a, b');
		await d.getByLabel('Mood').fill('');

		await engine.fault({ method: 'PUT', path: `${TRACKS}/trk-2`, status: 500, body: 'disk full', times: 1 });
		await withStillClock(page, async () => {
			await d.getByRole('button', { name: 'Save Changes' }).click();
			await expect(toast(page)).toHaveText('Failed to update track');
		});
		await expect(d.getByLabel('Title')).toHaveValue('Night Rain II');

		await withStillClock(page, async () => {
			await d.getByRole('button', { name: 'Save Changes' }).click();
			await expect(toast(page)).toHaveText('Track updated');
		});
		await expect(d.getByRole('heading', { name: 'Night Rain II' })).toBeVisible();
		await expect(cards(page).filter({ hasText: 'Night Rain II' })).toHaveCount(1);
		const puts = await engine.requestsTo(`${TRACKS}/trk-2`, 'PUT');
		expect(puts).toHaveLength(2);
		expect(JSON.parse(puts[1]!.body)).toEqual({
			title: 'Night Rain II',
			artist: 'AI Generated',
			genre: 'ambient',
			tags: 'a, b',
			key: 'A minor'
		});
		await expect(d.locator('.lib-chip')).toHaveText(['a', 'b']);
	});

	test('rating in the drawer updates the drawer and the card', async ({ page, engine }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Iron Steps');
		await d.getByRole('button', { name: 'Rate 5 of 5' }).click();
		await expect(d.getByRole('group', { name: 'Star rating: 5 of 5' })).toBeVisible();
		await d.getByRole('button', { name: 'Play', exact: true }).click();
		await expect.poll(async () => (await engine.requestsTo(`${TRACKS}/trk-3/audio`)).length).toBeGreaterThan(0);
		await expect(d).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(cards(page).filter({ hasText: 'Iron Steps' }).getByRole('group')).toHaveAccessibleName('Star rating: 5 of 5');
	});

	test('synced lyrics: generated, shown at once, then regenerated with force; a refusal shown', async ({ page, engine }) => {
		await withLyrics(engine, 'first line\nsecond line');
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		const box = d.getByTestId('lyrics-box');
		await expect(box).toHaveText('first line\nsecond line');
		await expect(d.getByRole('button', { name: 'Show Synced' })).toHaveCount(0);
		const gen = d.getByRole('button', { name: 'Gen Synced' });
		await expect(gen).toHaveAttribute('title', 'Generate synced lyrics from audio');
		await gen.click();
		await expect(box).toHaveText('[00:00.00]first line\n[00:04.00]second line\n');
		await d.getByRole('button', { name: 'Show Plain' }).click();
		await expect(box).toHaveText('first line\nsecond line');
		const regen = d.getByRole('button', { name: 'Regen LRC' });
		await expect(regen).toHaveAttribute('title', 'Regenerate synced lyrics');

		await engine.fault({ method: 'POST', path: `${TRACKS}/trk-1/generate-lrc`, status: 503, body: 'Whisper unavailable' });
		await regen.click();
		await expect(d.getByRole('alert')).toHaveText('Whisper unavailable');
		const gens = await engine.requestsTo(`${TRACKS}/trk-1/generate-lrc`, 'POST');
		expect(gens.map((r) => JSON.parse(r.body))).toEqual([{ force: false }, { force: true }]);
		expect(await engine.requestsTo(`${TRACKS}/trk-1/lrc`)).toHaveLength(1);
	});

	test('artwork: generated and shown; a refusal shown; hidden when the service is unavailable', async ({ page, engine }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		await engine.fault({ method: 'POST', path: `${TRACKS}/trk-1/generate-artwork`, status: 502, body: '', times: 1 });
		await d.getByRole('button', { name: 'Generate Art' }).click();
		await expect(d.getByRole('alert')).toHaveText(/^API 502 from .*\/api\/v1\/studio\/tracks\/trk-1\/generate-artwork$/);
		await d.getByRole('button', { name: 'Generate Art' }).click();
		const image = d.getByRole('img', { name: 'Morning Drive artwork' });
		await expect(image).toBeVisible();
		await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(16);
		await expect(d.getByRole('button', { name: 'Regenerate Art' })).toBeVisible();
		await expect(d.getByRole('alert')).toHaveCount(0);
		const posts = await engine.requestsTo(`${TRACKS}/trk-1/generate-artwork`, 'POST');
		expect(posts.map((r) => r.body)).toEqual(['{}', '{}']);
		await page.keyboard.press('Escape');

		await engine.setState({ artwork_service: { available: false } });
		const again = await openTrack(page, 'Night Rain');
		await expect(again.getByRole('button', { name: 'Generate Art' })).toHaveCount(0);
		await page.keyboard.press('Escape');
		await engine.setState({ artwork_service: { available: true } });
		await engine.fault({ path: '/api/v1/studio/art-studio/status', status: 500, hold: 'art status' });
		const pending = await openTrack(page, 'Night Rain');
		// Shown while the answer is pending, gone when it fails.
		await expect(pending.getByRole('button', { name: 'Generate Art' })).toBeVisible();
		await engine.release('art status');
		await expect(pending.getByRole('button', { name: 'Generate Art' })).toHaveCount(0);
	});

	test('odd credits: entries that are not records are skipped, credits that are not a list count as none', async ({ page, engine }) => {
		const state = await engine.state();
		const odd: Record<string, unknown> = { 'trk-1': [null, { name: 'Ada', role: 'producer' }, 'Bo'], 'trk-2': 'Ada (producer)' };
		const tracks = (state.tracks as Record<string, unknown>[]).map((t) => (String(t.id) in odd ? { ...t, credits: odd[String(t.id)] } : t));
		await engine.setState({ tracks });
		await openLibrary(page);
		let d = await openTrack(page, 'Morning Drive');
		await expect(d.locator('.lib-chip').filter({ hasText: '(' })).toHaveText(['Ada (producer)']);
		await expect(d.getByRole('button', { name: 'Show (1)' })).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(drawer(page)).toHaveCount(0);
		d = await openTrack(page, 'Night Rain');
		await expect(d.getByRole('button', { name: 'Add', exact: true })).toBeVisible();
		await expect(d.locator('.lib-chip').filter({ hasText: '(' })).toHaveCount(0);
	});

	test('credits: saved on leaving a name, on a role change and on remove; a failed save is shown', async ({ page, engine }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		await d.getByRole('button', { name: 'Add', exact: true }).click();
		await d.getByRole('button', { name: 'Add Credit' }).click();
		await expect(d.getByLabel('Credit role')).toHaveValue('producer');
		expect(await engine.requestsTo(`${TRACKS}/trk-1/credits`, 'PUT')).toHaveLength(0);
		await d.getByLabel('Credit name').focus();
		await d.getByLabel('Credit name').blur();
		await d.getByLabel('Credit name').fill('Ada');
		await d.getByLabel('Credit name').blur();
		await d.getByLabel('Credit role').selectOption('lyricist');
		await d.getByRole('button', { name: 'Add Credit' }).click();
		await d.getByRole('button', { name: 'Remove credit' }).nth(1).click();
		await expect.poll(async () => (await engine.requestsTo(`${TRACKS}/trk-1/credits`, 'PUT')).map((r) => JSON.parse(r.body))).toEqual([
			{ credits: [{ name: '', role: 'producer' }] },
			{ credits: [{ name: 'Ada', role: 'producer' }] },
			{ credits: [{ name: 'Ada', role: 'lyricist' }] },
			{ credits: [{ name: 'Ada', role: 'lyricist' }] }
		]);
		await d.getByRole('button', { name: 'Hide' }).click();
		await expect(d.getByRole('button', { name: 'Show (1)' })).toBeVisible();
		await expect(d.locator('.lib-chip').filter({ hasText: 'Ada' })).toHaveText('Ada (lyricist)');

		await engine.fault({ method: 'PUT', path: `${TRACKS}/trk-1/credits`, status: 500, body: 'locked' });
		await d.getByRole('button', { name: 'Show (1)' }).click();
		await d.getByLabel('Credit role').selectOption('composer');
		await expect(d.getByRole('alert')).toHaveText('Failed to save credits: locked');
		await expect(d.getByLabel('Credit role')).toHaveValue('composer');
	});

	test('variation: the drawer hands over to the dialog; genre "pop" when none; failure keeps it open', async ({ page, engine }) => {
		const state = await engine.state();
		const tracks = (state.tracks as Record<string, unknown>[]).map((t) => (t.id === 'trk-2' ? { ...t, genre: '' } : t));
		await engine.setState({ tracks });
		await openLibrary(page);
		const d = await openTrack(page, 'Night Rain');
		await d.getByRole('button', { name: 'Variation' }).click();
		await expect(drawer(page)).toHaveCount(0);
		const dialog = page.getByRole('dialog', { name: 'Create Variation' });
		await expect(dialog).toContainText('Generate a variation of Night Rain using its current genre and timing as defaults.');
		await expect(dialog.locator('dd')).toHaveText(['pop', '72', 'A minor']);
		await engine.fault({ method: 'POST', path: `${TRACKS}/trk-2/variation`, status: 503, body: 'queue full', times: 1 });
		await withStillClock(page, async () => {
			await dialog.getByRole('button', { name: 'Generate Variation' }).click();
			await expect(toast(page)).toHaveText('Variation failed: queue full');
		});
		await expect(dialog).toBeVisible();
		await withStillClock(page, async () => {
			await dialog.getByRole('button', { name: 'Generate Variation' }).click();
			await expect(toast(page)).toHaveText('Variation queued - check Studio for progress');
		});
		await expect(dialog).toHaveCount(0);
		const [, sent] = await engine.requestsTo(`${TRACKS}/trk-2/variation`, 'POST');
		expect(JSON.parse(sent!.body)).toEqual({ target_genre: 'pop', bpm: 72, key: 'A minor', duration: 30 });

		await openTrack(page, 'Night Rain');
		await drawer(page).getByRole('button', { name: 'Variation' }).click();
		await page.keyboard.press('Escape');
		await expect(dialog).toHaveCount(0);
	});

	test('export: the file downloads under the engine\u2019s name with its bytes', DESKTOP_TOO, async ({ page, engine }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		await d.getByRole('button', { name: 'Export' }).click();
		await expect(d.getByRole('menuitem')).toHaveText(['MP3', 'WAV', 'FLAC', 'M4A']);
		const download = page.waitForEvent('download');
		await pauseClock(page);
		await d.getByRole('menuitem', { name: 'WAV' }).click();
		const file = await download;
		expect(file.suggestedFilename()).toBe('Morning Drive.wav');
		const saved = await file.createReadStream();
		const chunks: Buffer[] = [];
		for await (const chunk of saved) chunks.push(chunk as Buffer);
		const expected = Buffer.from(await (await fetch(`${engine.url}${TRACKS}/trk-1/audio`)).arrayBuffer());
		expect(Buffer.concat(chunks).equals(expected)).toBe(true);
		await expect(toast(page)).toHaveText('Exported as WAV');
		await page.clock.resume();
		await expect(d.getByRole('menu')).toHaveCount(0);
		const [post] = await engine.requestsTo(`${TRACKS}/trk-1/export`, 'POST');
		expect(JSON.parse(post!.body)).toEqual({ format: 'wav', bitrate: '192k', sample_rate: 44100 });
		expect(await engine.requestsTo('/api/v1/studio/exports/export-1')).toHaveLength(1);
	});

	test('export: a download answering 404 is an export failure, and nothing is saved', async ({ page, engine }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		await engine.fault({ method: 'GET', path: '/api/v1/studio/exports/*', status: 404, body: 'gone' });
		let downloads = 0;
		page.on('download', () => downloads++);
		await d.getByRole('button', { name: 'Export' }).click();
		await withStillClock(page, async () => {
			await d.getByRole('menuitem', { name: 'MP3' }).click();
			// Text and role seen at one moment.
			await expect(toast(page).and(page.getByRole('alert'))).toHaveText('Export failed: Download failed');
		});
		expect(downloads).toBe(0);
	});

	test('export: a hostile name is reduced to a plain file name; a foreign address is refused', DESKTOP_TOO, async ({ page, engine }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		await engine.fault({
			method: 'POST',
			path: `${TRACKS}/trk-1/export`,
			status: 200,
			body: { download_url: `${TRACKS}/trk-1/audio`, filename: '../../.config/autostart/evil\u0007.desktop' },
			times: 1
		});
		const download = page.waitForEvent('download');
		await d.getByRole('button', { name: 'Export' }).click();
		await withStillClock(page, async () => {
			await d.getByRole('menuitem', { name: 'FLAC' }).click();
			expect((await download).suggestedFilename()).toBe('evil.desktop');
			await expect(toast(page)).toHaveText('Exported as FLAC');
		});

		await engine.fault({
			method: 'POST',
			path: `${TRACKS}/trk-1/export`,
			status: 200,
			body: { download_url: '//127.0.0.1:9/steal', filename: 'x.mp3' },
			times: 1
		});
		await d.getByRole('button', { name: 'Export' }).click();
		await withStillClock(page, async () => {
			await d.getByRole('menuitem', { name: 'MP3' }).click();
			await expect(toast(page)).toHaveText('Export failed: Not an engine path: //127.0.0.1:9/steal');
		});

		// A line break the address parser drops would make it "//127.0.0.1:9/file.wav".
		await engine.fault({
			method: 'POST',
			path: `${TRACKS}/trk-1/export`,
			status: 200,
			body: { download_url: '/\n/127.0.0.1:9/file.wav', filename: 'x.wav' },
			times: 1
		});
		await d.getByRole('button', { name: 'Export' }).click();
		await withStillClock(page, async () => {
			await d.getByRole('menuitem', { name: 'WAV' }).click();
			await expect(toast(page)).toHaveText('Export failed: Not an engine path: / /127.0.0.1:9/file.wav');
		});
		expect((await engine.requests()).filter((r) => r.path.includes('file.wav'))).toEqual([]);
	});

	test('the export menu opens below the Export button, scrolled into view', async ({ page }) => {
		await page.setViewportSize({ width: 900, height: 600 });
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		const button = d.getByRole('button', { name: 'Export' });
		await button.click();
		const menu = d.getByRole('menu');
		await expect(menu).toBeVisible();
		const [b, m] = [(await button.boundingBox())!, (await menu.boundingBox())!];
		expect(m.y).toBeGreaterThanOrEqual(b.y + b.height);
		expect(m.y + m.height).toBeLessThanOrEqual(600);
		await expect(d.getByRole('menuitem', { name: 'M4A' })).toBeInViewport();
	});

	test('the export menu closes only by the Export button and Escape; a question over the drawer takes Escape first', async ({
		page
	}) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		const button = d.getByRole('button', { name: 'Export' });
		const menu = d.getByRole('menu');
		await button.click();
		await expect(menu).toBeVisible();
		// Clicks elsewhere in the drawer leave it open.
		await d.getByRole('heading', { name: 'Track Details' }).click();
		await d.getByRole('heading', { name: 'Morning Drive' }).click();
		await expect(menu).toBeVisible();
		await expect(button).toHaveAttribute('aria-expanded', 'true');
		// The Export button closes it and opens it again.
		await button.click();
		await expect(menu).toHaveCount(0);
		await button.click();
		await expect(menu).toBeVisible();
		// A question over the drawer takes Escape; the menu stays under it.
		await d.getByRole('button', { name: 'Delete', exact: true }).click();
		const question = page.getByRole('alertdialog');
		await expect(question).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(question).toHaveCount(0);
		await expect(menu).toBeVisible();
		// Escape from inside the menu closes it alone, and the focus goes back to Export.
		await menu.getByRole('menuitem', { name: 'WAV' }).focus();
		await page.keyboard.press('Escape');
		await expect(menu).toHaveCount(0);
		await expect(d).toBeVisible();
		await expect(button).toBeFocused();
	});

	test('Escape closes the export menu first, then the drawer', async ({ page }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Morning Drive');
		await d.getByRole('button', { name: 'Export' }).click();
		await expect(d.getByRole('menu')).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(d.getByRole('menu')).toHaveCount(0);
		await expect(d).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(drawer(page)).toHaveCount(0);
	});

	test('delete: "No" sends nothing; a failure keeps the drawer; yes removes the track', DESKTOP_TOO, async ({ page, engine }) => {
		await openLibrary(page);
		const d = await openTrack(page, 'Iron Steps');
		const question = page.getByRole('alertdialog');
		await d.getByRole('button', { name: 'Delete', exact: true }).click();
		await expect(question).toContainText('Are you sure you want to delete this track? This cannot be undone.');
		await question.getByRole('button', { name: 'Cancel' }).click();
		expect(await engine.requestsTo(`${TRACKS}/trk-3`, 'DELETE')).toHaveLength(0);

		await engine.fault({ method: 'DELETE', path: `${TRACKS}/trk-3`, status: 500, times: 1 });
		await d.getByRole('button', { name: 'Delete', exact: true }).click();
		await withStillClock(page, async () => {
			await question.getByRole('button', { name: 'Delete' }).click();
			await expect(toast(page)).toHaveText('Failed to delete track');
		});
		await expect(d).toBeVisible();

		await engine.clearRequests();
		await d.getByRole('button', { name: 'Delete', exact: true }).click();
		await withStillClock(page, async () => {
			await question.getByRole('button', { name: 'Delete' }).click();
			await expect(toast(page)).toHaveText('Track deleted');
		});
		await expect(drawer(page)).toHaveCount(0);
		await expect(cards(page)).toHaveCount(2);
		await expect(page.getByTestId('track-count')).toHaveText('2 tracks');
		// The list is not reloaded; the facets are.
		expect(await engine.requestsTo(TRACKS)).toHaveLength(0);
		expect(await engine.requestsTo('/api/v1/studio/genres')).toHaveLength(1);
	});
});
