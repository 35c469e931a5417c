// Every page fed the odd answers an engine may give at its loads (number ids, a number where a
// text belongs, a list where a text belongs, null entries, repeated ids, entries without an id)
// and at its actions (204 where a record belongs): the page throws nothing, writes no error or
// warning, and never acts on another entry than the one the user chose.
import type { Page } from '@playwright/test';
import { completeSetup, expect, hostCalls, openPage, test, withStillClock, type Branch, type Engine } from '../support';

// The set-up page checks fixed addresses on this computer: the browser is told that the engine
// at localhost:8000 and the chat-model server at localhost:11434 are the test's fake engines.
test.use({
	launchOptions: [
		async ({ launchOptions, engines }, use, workerInfo) => {
			const host = (url: string) => new URL(url).host;
			const engine = workerInfo.project.name === 'desktop' ? engines.engine : engines.ui;
			const rule = `--host-resolver-rules=MAP localhost:8000 ${host(engine)}, MAP localhost:11434 ${host(engines.chatModels)}`;
			await use({ ...launchOptions, args: [...(launchOptions.args ?? []), rule] });
		},
		{ scope: 'worker' }
	]
});

const API = '/api/v1/studio';

/** The page's uncaught errors and console errors and warnings. */
function problemsOf(page: Page) {
	const lines: string[] = [];
	page.on('console', (m) => {
		if (m.type() === 'error' || m.type() === 'warning') lines.push(`${m.type()}: ${m.text()}`);
	});
	page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
	return lines;
}

/** The engine's requests of one method under the API, as "METHOD /path". */
async function sent(engine: Engine, method: string) {
	return (await engine.requests()).filter((r) => r.method === method && r.path.startsWith(API)).map((r) => `${method} ${r.path.slice(API.length)}`);
}

/** An answer of 200 with `body` for every request of `method` to `path`. */
const answer = (method: string, path: string, body: unknown) => ({ method, path: API + path, status: 200, body });
/** An answer of 204 (no body) for every request of `method` to `path`. */
const noContent = (method: string, path: string) => ({ method, path: API + path, status: 204, body: '' });

interface Journey {
	name: string;
	path: string;
	/** The branch the page is built for; the browser's by default. */
	branch?: Branch;
	/** Answers of the engine, and of the chat-model server on this computer. */
	faults: Record<string, unknown>[];
	chatFaults?: Record<string, unknown>[];
	/** Set up before the page's scripts run. */
	before?: (page: Page) => Promise<void>;
	/** Whether first-run set-up is marked done. */
	setupDone?: boolean;
	/** What the user does; every check of the page's own. */
	act: (page: Page, engine: Engine) => Promise<void>;
}

/** A publishing server as the host holds it. */
const publishServer = (id: unknown, name: unknown) => ({ id, name, url: 'https://pub.example', bridgeKey: 'k', keycloakId: '', isDefault: false, healthy: true });

const journeys: Journey[] = [
	{
		name: 'Chat: a number title, repeated ids, null entries; a message list with entries that are no messages',
		path: '/chat',
		faults: [
			answer('GET', '/conversations', [
				{ id: 1, title: 42, updated_at: '2026-01-01T10:00:00Z' },
				null,
				{ id: 'c2', title: 'Song', pinned: 'yes' },
				{ id: 'c2', title: ['Twin'] }
			]),
			answer('GET', '/conversations/1', {
				messages: [
					null,
					{ id: 7, role: 'user', content: 'hello there', tracks: [null, { id: 3, title: 'Tune A' }, { id: 3, title: 'Tune B' }] },
					'odd',
					{ id: 7, role: 'assistant', content: 'last words' }
				],
				overrides: []
			}),
			noContent('DELETE', '/conversations/1/messages/3')
		],
		act: async (page, engine) => {
			const rows = page.getByRole('complementary').getByRole('listitem');
			await expect(rows).toHaveCount(3);
			// The list opens the first conversation, by its id read as text.
			await expect(page.getByRole('article')).toHaveCount(4);
			await expect(page.getByText('Tune A')).toBeVisible();
			await expect(page.getByText('Tune B')).toBeVisible();
			// Searching goes by the shown titles: the number title shows as "Untitled".
			await page.getByRole('searchbox', { name: 'Search conversations' }).fill('so');
			await expect(rows).toHaveText([/Song/]);
			await page.getByRole('searchbox', { name: 'Search conversations' }).fill('untitled');
			await expect(rows).toHaveText([/Untitled/, /Untitled/]);
			await page.getByRole('searchbox', { name: 'Search conversations' }).fill('');
			// An entry that is no message offers no action.
			await page.getByRole('article').nth(2).hover();
			await expect(page.getByRole('toolbar', { name: 'Message actions' })).toHaveCount(0);
			// The last message is deleted at its own position on the engine, 3.
			await engine.clearRequests();
			await page.getByRole('article').nth(3).hover();
			await withStillClock(page, async () => {
				await page.getByRole('button', { name: 'Delete message' }).click();
				await page.getByRole('button', { name: 'Confirm delete message' }).click();
			});
			await expect.poll(() => sent(engine, 'DELETE')).toEqual(['DELETE /conversations/1/messages/3']);
		}
	},
	{
		name: 'Studio: sessions with list tags, a text tempo and repeated ids; Generate answered with a number id',
		path: '/studio',
		faults: [
			answer('GET', '/sessions', {
				sessions: [
					null,
					{ id: 1, name: 'Odd one', parameters: { tags: ['warm', null, 'lofi'], tempo: '90', genre: 5 } },
					{ id: 1, name: 'Twin', parameters: { genre: 'jazz' } }
				]
			}),
			answer('GET', '/tracks', { tracks: [null, { id: 5, title: 'Five' }, { id: 5, title: 'Five again' }, 'x'] }),
			answer('GET', '/models', { models: [null, { id: 5, name: 'Five' }], default_model: 5 }),
			answer('GET', '/servers', { servers: [null, { id: 9, name: 'Nine', enabled: true }, { id: 9, name: 'Nine twin', enabled: true }] }),
			answer('POST', '/generate', { id: 7, status: 'queued' }),
			answer('GET', '/jobs/7', { id: 7, status: 'running', progress: 40, stage: 'odd stage' })
		],
		act: async (page, engine) => {
			await page.getByRole('button', { name: 'Sessions', exact: true }).click();
			await expect(page.getByTestId('session-count')).toHaveText('2 saved');
			await page.getByRole('button', { name: /^Odd one/ }).click();
			await expect(page.getByLabel('Style / Caption')).toHaveValue('warm, lofi');
			await expect(page.locator('label', { hasText: 'BPM' })).toContainText('90');
			await withStillClock(page, async () => {
				await page.getByRole('button', { name: 'Generate music' }).click();
				await expect(page.getByTestId('page-message')).toHaveText('Generation job 7 queued');
			});
			// The job is followed under its id.
			await expect(page.getByTestId('job-card')).toContainText('odd stage');
			expect(await sent(engine, 'GET')).toContain('GET /jobs/7');
		}
	},
	{
		name: 'Library: number and repeated ids, null entries, list tags; a rating and a save answered 204',
		path: '/library',
		faults: [
			answer('GET', '/tracks', {
				tracks: [null, { id: 42, title: 'Answer', tags: ['a', null, 'b'], rating: '2' }, { id: 42, title: 'Twin' }, 'x'],
				total: '2'
			}),
			answer('GET', '/genres', [null, { genre: 'pop', track_count: 1 }, 'rock']),
			answer('GET', '/artists', { artists: [] }),
			noContent('PUT', '/tracks/42')
		],
		act: async (page, engine) => {
			const cards = page.getByTestId('track-card');
			await expect(cards).toHaveCount(2);
			const card = cards.filter({ hasText: 'Answer' });
			await card.getByRole('button', { name: 'Rate 4 of 5' }).click();
			await expect(card.getByRole('group', { name: 'Star rating: 4 of 5' })).toBeVisible();
			await card.getByText('Answer', { exact: true }).click();
			const drawer = page.getByRole('dialog', { name: /^Track details for / });
			await drawer.getByRole('button', { name: 'Edit', exact: true }).click();
			await expect(drawer.getByLabel('Tags')).toHaveValue('a, b');
			await drawer.getByLabel('Title').fill('Answer II');
			await withStillClock(page, async () => {
				await drawer.getByRole('button', { name: 'Save Changes' }).click();
				await expect(page.getByTestId('toast')).toHaveText('Track updated');
			});
			await expect(drawer.getByRole('heading', { name: 'Answer II' })).toBeVisible();
			await expect(cards.first()).toContainText('Answer II');
			expect(await sent(engine, 'PUT')).toEqual(['PUT /tracks/42', 'PUT /tracks/42']);
		}
	},
	{
		name: 'Settings: a server without an id, text capabilities, odd GPU and models; Regenerate and Check for Updates answered 204',
		path: '/settings',
		faults: [
			answer('GET', '/servers', {
				servers: [null, { name: 'No id', url: 'http://a:1', enabled: true }, { id: 5, name: 'Five', url: 'http://b:2', enabled: true, capabilities: 'text2music' }]
			}),
			answer('GET', '/models', { models: [null, { id: 'acestep-v15-turbo', status: 'loaded', capabilities: 'fast' }, 'x'], default_model: ['x'] }),
			answer('GET', '/gpu-status', { available: true, devices: [null, { name: 'RTX Odd', memory_total_mb: '8192' }], active_jobs: 'two' }),
			answer('GET', '/server-config', { auth_mode: 'open', api_key: 5, access_url: null, local_ip: '10.0.0.9', port: '8000' }),
			noContent('POST', '/server-config/generate-api-key'),
			noContent('GET', '/check-updates')
		],
		act: async (page, engine) => {
			const rows = page.getByTestId('server-row');
			await expect(rows).toHaveCount(2);
			await expect(rows.nth(1)).toContainText('text2music');
			await expect(page.getByText('RTX Odd')).toBeVisible();
			await expect(page.getByTestId('access-url')).toHaveText('http://10.0.0.9:8000');
			await expect(page.getByTestId('api-key')).toHaveText('Not set');
			await engine.clearRequests();
			// Nothing is sent for the server without an id.
			await rows.nth(0).getByRole('button', { name: 'Remove' }).click();
			await expect(page.getByRole('alertdialog')).toHaveCount(0);
			await withStillClock(page, async () => {
				await page.getByRole('button', { name: 'Regenerate' }).click();
				await expect(page.getByTestId('status-message')).toHaveText('Failed to regenerate API key');
			});
			await expect(page.getByTestId('api-key')).toHaveText('Not set');
			await page.getByRole('button', { name: 'Check for Updates' }).click();
			await expect(page.getByTestId('update-error')).toHaveText('Update check failed');
			await expect(page.getByText(/You are running the latest version/)).toHaveCount(0);
			expect(await sent(engine, 'DELETE')).toEqual([]);
		}
	},
	{
		name: 'Set-up: a GPU list with null first, chat models without names, a models answer with a text for its list',
		path: '/setup',
		setupDone: false,
		faults: [
			answer('GET', '/gpu-status', { available: true, devices: [null, { name: 'Second GPU', memory_total_mb: 8192 }] }),
			answer('GET', '/models', { models: 'acestep', ace_step: [] })
		],
		chatFaults: [{ method: 'GET', path: '/api/tags', status: 200, body: { models: [null, { name: 3 }, { name: 'qwen2.5:3b' }, 'llama'] } }],
		act: async (page) => {
			await page.getByRole('button', { name: 'Get Started' }).click();
			await page.getByRole('button', { name: 'Next' }).click();
			await expect(page.getByRole('heading', { level: 1, name: 'Local Setup' })).toBeVisible();
			// The first entry of the GPU list is the GPU, of unknown name and memory.
			await expect(page.getByRole('region', { name: 'GPU' })).toContainText('Unknown GPU');
			const ollama = page.getByRole('region', { name: 'Chat AI (Ollama)' });
			await expect(ollama).toContainText('Available models');
			await expect(ollama.getByRole('button')).toHaveCount(1);
			await expect(ollama.getByRole('button', { name: /qwen2\.5:3b/ })).toHaveAttribute('aria-pressed', 'true');
			await expect(page.getByText('Models will download on first use')).toBeVisible();
		}
	},
	{
		name: 'Publish: the host\'s list with null, an entry of wrong field types and a repeated id',
		path: '/publish',
		branch: 'desktop',
		faults: [],
		before: (page) =>
			page.addInitScript(
				(list) => sessionStorage.setItem('__plovex_stub_publish_servers__', JSON.stringify(list)),
				[null, publishServer('server-1', 'First'), publishServer(5, 3), 'text', publishServer('server-1', 'Twin')]
			),
		act: async (page) => {
			await page.getByRole('tab', { name: 'Servers', exact: true }).click();
			const cards = page.getByRole('list', { name: 'Publishing servers' }).getByRole('listitem');
			await expect(cards).toHaveCount(2);
			await expect(cards.nth(0)).toContainText('First');
			await expect(cards.nth(1)).toContainText('Twin');
			expect((await hostCalls(page)).filter((c) => c.command === 'list_publish_servers')).toHaveLength(1);
		}
	}
];

test.describe('odd answers of the engine', () => {
	for (const journey of journeys) {
		const branch = journey.branch ?? 'browser';
		test(journey.name, async ({ page, engine, chatServer, branch: running }) => {
			test.skip(running !== branch, `the page of the ${branch} branch`);
			const problems = problemsOf(page);
			await chatServer.reset();
			for (const fault of journey.faults) await engine.fault(fault);
			for (const fault of journey.chatFaults ?? []) await chatServer.fault(fault);
			if (journey.setupDone !== false) await completeSetup(page);
			await journey.before?.(page);
			await page.clock.install();
			if (journey.setupDone === false) await page.goto(journey.path);
			else await openPage(page, journey.path);
			await journey.act(page, engine);
			expect(problems).toEqual([]);
		});
	}
});
