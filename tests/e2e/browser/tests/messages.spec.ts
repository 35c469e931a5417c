import type { Locator, Page } from '@playwright/test';
import { browserBranchPage, completeSetup, expect, openPage, test, type Engine } from '../support';

browserBranchPage();

// A page's transient message with an engine failure whose body is 8 KB of HTML without a
// break: it wraps, stays within a third of the window, scrolls inside, and its text starts
// in view. (The Library's toast has the same journey in library.spec.ts.)

const API = '/api/v1/studio';
const WIDTH = 1200;
const HEIGHT = 800;
const BODY = `<html>${'x'.repeat(8192)}</html>`;

interface Case {
	name: string;
	path: string;
	link: string;
	seed?: Record<string, unknown>;
	/** Makes the page's action fail with the long body and gives the message. */
	provoke: (page: Page, engine: Engine) => Promise<Locator>;
}

const cases: Case[] = [
	{
		name: 'chat banner',
		path: '/chat',
		link: 'Chat (press 1)',
		seed: {
			conversations: [
				{ id: 'c1', title: 'Long', pinned: false, updated_at: new Date().toISOString(), overrides: {}, messages: [] }
			]
		},
		provoke: async (page, engine) => {
			await engine.fault({ path: `${API}/conversations/c1/extract-params`, status: 500, body: BODY, times: 1 });
			await expect(page.getByRole('heading', { level: 1 })).toHaveText('Long');
			await page.getByRole('button', { name: 'Extract parameters and send to Studio' }).click();
			return page.getByRole('alert');
		}
	},
	{
		name: 'studio page message',
		path: '/studio',
		link: 'Studio (press 2)',
		provoke: async (page, engine) => {
			await engine.fault({ method: 'POST', path: `${API}/generate`, status: 500, body: BODY, times: 1 });
			await page.getByLabel('Genre').selectOption('rock');
			await page.getByRole('button', { name: 'Generate music' }).click();
			return page.getByTestId('page-message');
		}
	},
	{
		name: 'settings status message',
		path: '/settings',
		link: 'Settings (press 5)',
		provoke: async (page, engine) => {
			await engine.fault({ method: 'PUT', path: `${API}/settings`, status: 500, body: BODY, times: 1 });
			await page.getByRole('button', { name: 'Save Preferences' }).click();
			return page.getByTestId('status-message');
		}
	}
];

test.describe('a long engine failure in a page message', () => {
	for (const c of cases) {
		test(`${c.name}: wraps, at most a third of the window high, scrolls, starts in view`, async ({ page, engine }) => {
			await page.setViewportSize({ width: WIDTH, height: HEIGHT });
			if (c.seed) await engine.setState(c.seed);
			await completeSetup(page);
			await page.clock.install();
			await openPage(page, '/help');
			await expect.poll(async () => (await engine.requestsTo(`${API}/health`)).length).toBeGreaterThan(0);
			await page.getByRole('link', { name: c.link }).click();
			await expect(page).toHaveURL(new RegExp(`${c.path}$`));
			// The page's clock stops: the message stays until the test has measured it.
			await page.clock.pauseAt(await page.evaluate(() => Date.now() + 10_000));
			const message = await c.provoke(page, engine);
			await expect(message).toContainText('<html>xxx');
			const shape = await message.evaluate((el) => {
				const box = el.getBoundingClientRect();
				const range = document.createRange();
				range.selectNodeContents(el);
				const tops = [...range.getClientRects()].map((r) => r.top);
				return {
					top: box.top,
					left: box.left,
					right: box.right,
					height: box.height,
					scrolls: el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === 'auto',
					contentTop: Math.min(...tops)
				};
			});
			expect(shape.height).toBeLessThanOrEqual(HEIGHT / 3 + 1);
			expect(shape.left).toBeGreaterThanOrEqual(0);
			expect(shape.right).toBeLessThanOrEqual(WIDTH);
			expect(shape.scrolls).toBe(true);
			// Nothing of the text is out of reach above the top of the scrolled box.
			expect(shape.contentTop).toBeGreaterThanOrEqual(shape.top);
		});
	}
});
