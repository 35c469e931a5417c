import type { Page } from '@playwright/test';
import { browserBranchPage, completeSetup, DESKTOP_TOO, expect, expectCleanConsole, openPage, test } from '../support';

const sidebar = (page: Page) => page.locator('aside').getByRole('list', { name: 'Help sections' });
const row = (page: Page) => page.locator('.topic-row');
const search = (page: Page) => page.getByRole('textbox', { name: 'Search help topics' });
const topicHeading = (page: Page) => page.getByRole('article').getByRole('heading', { level: 1 });

browserBranchPage();
expectCleanConsole();

test.beforeEach(async ({ page }) => {
	await completeSetup(page);
});

test('the page opens on Getting Started with every topic listed and no engine call', DESKTOP_TOO, async ({ page, engine }) => {
	await openPage(page, '/help');
	await expect(page).toHaveTitle('Help - Plovex Music Studio');
	await expect(page.getByRole('heading', { name: 'Help Topics' })).toBeVisible();
	await expect(sidebar(page).getByRole('button')).toHaveText([
		'Getting Started',
		'Features',
		'Keyboard Shortcuts',
		'Troubleshooting',
		'About'
	]);
	await expect(topicHeading(page)).toHaveText('Getting Started');
	const current = sidebar(page).getByRole('button', { name: 'Getting Started' });
	await expect(current).toHaveAttribute('aria-current', 'page');
	await expect(sidebar(page).locator('[aria-current]')).toHaveCount(1);
	await expect(search(page)).toHaveAttribute('placeholder', 'Search help...');
	await expect(page.getByRole('button', { name: 'Clear search' })).toHaveCount(0);

	await sidebar(page).getByRole('button', { name: 'Keyboard Shortcuts' }).click();
	await expect(topicHeading(page)).toHaveText('Keyboard Shortcuts');
	await expect(page.locator('.shortcut-row').filter({ hasText: 'Ctrl + Shift + H' })).toContainText('Open Help');

	// The page itself asks the engine nothing (the layout's health check aside).
	const own = (await engine.requests()).filter((r) => r.method !== 'OPTIONS' && r.path !== '/api/v1/studio/health');
	expect(own).toEqual([]);
});

test('search: first match shows, the selection comes back when the search is cleared', async ({ page }) => {
	await openPage(page, '/help');
	await sidebar(page).getByRole('button', { name: 'About' }).click();
	await expect(topicHeading(page)).toHaveText('About Plovex Studio');

	await search(page).fill('ENGINEER');
	await expect(sidebar(page).getByRole('button')).toHaveText(['Features']);
	await expect(topicHeading(page)).toHaveText('Features');

	await search(page).fill('gpu');
	await expect(sidebar(page).getByRole('button')).toHaveText(['Troubleshooting']);
	await expect(topicHeading(page)).toHaveText('Troubleshooting');

	await page.getByRole('button', { name: 'Clear search' }).click();
	await expect(search(page)).toHaveValue('');
	await expect(search(page)).toBeFocused();
	await expect(page.getByRole('button', { name: 'Clear search' })).toHaveCount(0);
	await expect(sidebar(page).getByRole('button')).toHaveCount(5);
	await expect(topicHeading(page)).toHaveText('About Plovex Studio');

	// Blanks match every topic, but the field is not empty, so the clear button shows.
	await search(page).fill('   ');
	await expect(sidebar(page).getByRole('button')).toHaveCount(5);
	await expect(page.getByRole('button', { name: 'Clear search' })).toBeVisible();

	await search(page).fill('no such topic anywhere');
	await expect(page.getByRole('heading', { name: 'No help topics found' })).toBeVisible();
	await expect(page.getByText('Try a different search term.')).toBeVisible();
	await expect(sidebar(page).getByRole('listitem')).toHaveCount(0);
	await expect(row(page).getByRole('listitem')).toHaveCount(0);
	await expect(page.getByRole('article')).toHaveCount(0);
});

test('leaving the page and coming back starts afresh', async ({ page }) => {
	await openPage(page, '/help');
	await sidebar(page).getByRole('button', { name: 'Troubleshooting' }).click();
	await search(page).fill('fix');
	await page.getByRole('link', { name: 'Library (press 3)' }).click();
	await expect(page).toHaveURL(/\/library$/);
	await page.getByRole('link', { name: 'Help (press 6)' }).click();
	await expect(search(page)).toHaveValue('');
	await expect(topicHeading(page)).toHaveText('Getting Started');
});

test.describe('layout by window width', () => {
	for (const { width, wide } of [
		{ width: 1024, wide: true },
		{ width: 1023, wide: false },
		{ width: 900, wide: false }
	]) {
		test(`${width}px wide: ${wide ? 'the sidebar' : 'the row of topics'}`, async ({ page }) => {
			await page.setViewportSize({ width, height: 700 });
			await openPage(page, '/help');
			// One list of sections at every width: the sidebar's or the row's.
			await expect(page.getByRole('list', { name: 'Help sections' })).toHaveCount(1);
			await expect(page.getByRole('heading', { name: 'Help Topics' })).toBeVisible({ visible: wide });
			await expect(sidebar(page)).toBeVisible({ visible: wide });
			await expect(row(page)).toBeVisible({ visible: !wide });
			const topics = wide ? sidebar(page) : row(page);
			await topics.getByRole('button', { name: 'Features' }).click();
			await expect(topicHeading(page)).toHaveText('Features');
			await expect(topics.getByRole('button', { name: 'Features' })).toHaveAttribute('aria-current', 'page');
		});
	}

	test('the narrow row scrolls sideways, and the search stays at the top while the topic scrolls', async ({ page }) => {
		await page.setViewportSize({ width: 900, height: 600 });
		await openPage(page, '/help');
		await row(page).getByRole('button', { name: 'Features' }).click();
		const column = page.locator('.help-main');
		await column.evaluate((el) => el.scrollTo(0, el.scrollHeight));
		expect(await column.evaluate((el) => el.scrollTop)).toBeGreaterThan(200);
		const box = await search(page).boundingBox();
		const columnBox = await column.boundingBox();
		expect(box!.y).toBeGreaterThanOrEqual(columnBox!.y);
		expect(box!.y).toBeLessThan(columnBox!.y + 40);
		await expect(search(page)).toBeInViewport();
		expect(await row(page).evaluate((el) => getComputedStyle(el).overflowX)).toBe('auto');
	});
});
