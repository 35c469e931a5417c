import type { Page } from '@playwright/test';
import {
	completeSetup,
	expect,
	expectCleanConsole,
	failHostCommand,
	holdHostCommand,
	hostCalls,
	openPage,
	test,
	type HostCall
} from '../support';

const PUBLISHING = ['list_publish_servers', 'add_publish_server', 'remove_publish_server'];

/** The publishing commands the page sent, in order. */
async function publishCalls(page: Page): Promise<HostCall[]> {
	return (await hostCalls(page)).filter((c) => PUBLISHING.includes(c.command));
}

const tab = (page: Page, name: string) => page.getByRole('tab', { name, exact: true });
const cards = (page: Page) => page.getByRole('list', { name: 'Publishing servers' }).getByRole('listitem');
const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });
const formError = (page: Page) => page.locator('.form-error');

async function openServers(page: Page) {
	await openPage(page, '/publish');
	await tab(page, 'Servers').click();
	await expect(page.getByRole('heading', { name: 'Publishing Servers' })).toBeVisible();
}

/**
 * Leaves the page through the navigation bar. Each step waits for its page: a click on the
 * next link or tab while the old page is still shown would land on the page being left.
 */
async function leaveForChat(page: Page) {
	await page.getByRole('link', { name: 'Chat (press 1)' }).click();
	await expect(page).toHaveURL(/\/chat$/);
	await expect(tab(page, 'Servers')).toHaveCount(0);
}

/** Comes back through the navigation bar to a new visit of the page, on its Servers tab. */
async function openServersAgain(page: Page) {
	await page.getByRole('link', { name: 'Publish (press 4)' }).click();
	await expect(page).toHaveURL(/\/publish$/);
	await expect(tab(page, 'Publish')).toHaveAttribute('aria-selected', 'true');
	await tab(page, 'Servers').click();
}

/** Registers servers in the stub host before the page opens (a registry read at start). */
async function seedServers(page: Page, names: string[]) {
	await page.addInitScript((list) => {
		if (sessionStorage.getItem('__plovex_stub_publish_servers__') !== null) return;
		sessionStorage.setItem(
			'__plovex_stub_publish_servers__',
			JSON.stringify(
				list.map((name, i) => ({
					id: `server-${i + 1}`,
					name,
					url: `https://${name.toLowerCase()}.example`,
					bridgeKey: `key-${name}`,
					keycloakId: '',
					isDefault: i === 0,
					healthy: i !== 2
				}))
			)
		);
	}, names);
}

expectCleanConsole();

test.beforeEach(async ({ page }) => {
	await completeSetup(page);
});

test.describe('desktop window', () => {
	test.beforeEach(({ branch }) => {
		test.skip(branch !== 'desktop', 'the host commands exist only in the desktop window');
	});

	test('an empty registry, then a server added through a preset', async ({ page, engine }) => {
		await openServers(page);
		await expect(page).toHaveTitle('Publish - Plovex Music Studio');
		await expect(page.getByText('No publishing servers configured yet.')).toBeVisible();
		await expect(page.getByText('Use the quick-add buttons above to get started.')).toBeVisible();
		expect(await publishCalls(page)).toEqual([{ command: 'list_publish_servers', args: {} }]);

		const preset = page.getByRole('button', { name: 'plovex.ai' });
		await expect(preset).toHaveAttribute('title', 'Official Plovex publishing platform');
		await expect(page.getByRole('button', { name: 'ACE Music' })).toHaveAttribute(
			'title',
			'ACE Music publishing platform (acemusic.ai)'
		);
		await preset.click();
		await expect(field(page, 'Server Name')).toHaveValue('plovex.ai');
		await expect(field(page, 'URL')).toHaveValue('https://api.plovex.ai');
		// Enter in a field sends nothing.
		await field(page, 'URL').press('Enter');
		await page.getByRole('button', { name: 'Add Server' }).click();

		await expect(cards(page)).toHaveCount(1);
		const card = cards(page).first();
		await expect(card.locator('.server-name')).toHaveText('plovex.ai');
		await expect(card.locator('.server-url')).toHaveText('https://api.plovex.ai');
		await expect(card.locator('.default-badge')).toHaveText('Default');
		await expect(card.locator('.health-dot')).toHaveClass(/healthy/);
		await expect(page.getByRole('group', { name: 'Add a publishing server' })).toHaveCount(0);
		expect(await publishCalls(page)).toEqual([
			{ command: 'list_publish_servers', args: {} },
			{
				command: 'add_publish_server',
				args: { name: 'plovex.ai', url: 'https://api.plovex.ai', bridgeKey: '', keycloakId: '' }
			}
		]);

		// The fields were emptied.
		await page.getByRole('button', { name: '+ Custom Server' }).click();
		for (const label of ['Server Name', 'URL', 'Bridge Key', 'Keycloak ID']) await expect(field(page, label)).toHaveValue('');

		// The page talks only to the host.
		const own = (await engine.requests()).filter((r) => r.method !== 'OPTIONS' && r.path !== '/api/v1/studio/health');
		expect(own).toEqual([]);
	});

	test('the add form: presets, Cancel, the required fields and a key that is never shown', async ({ page }) => {
		await openServers(page);
		await page.getByRole('button', { name: '+ Custom Server' }).click();
		await expect(field(page, 'Bridge Key')).toHaveAttribute('type', 'password');
		await expect(field(page, 'Server Name')).toHaveAttribute('placeholder', 'e.g. My Server');
		await field(page, 'URL').fill('https://mine.example/');
		await page.getByRole('button', { name: 'Add Server' }).click();
		await expect(formError(page)).toHaveText('Name and URL are required');

		// A preset replaces name and URL and empties the key and the Keycloak ID.
		await field(page, 'Bridge Key').fill('typed-secret');
		await field(page, 'Keycloak ID').fill('kc');
		await page.getByRole('button', { name: 'ACE Music' }).click();
		await expect(formError(page)).toHaveCount(0);
		await expect(field(page, 'Server Name')).toHaveValue('ACE Music');
		await expect(field(page, 'Bridge Key')).toHaveValue('');
		await expect(field(page, 'Keycloak ID')).toHaveValue('');

		// Cancel keeps the entries for the next "+ Custom Server".
		await field(page, 'Server Name').fill('My Server');
		await field(page, 'Bridge Key').fill('typed-secret');
		await page.getByRole('button', { name: 'Cancel' }).click();
		await expect(field(page, 'Server Name')).toHaveCount(0);
		await page.getByRole('button', { name: '+ Custom Server' }).click();
		await expect(field(page, 'Server Name')).toHaveValue('My Server');
		await expect(field(page, 'Bridge Key')).toHaveValue('typed-secret');

		// Spaces count as filled.
		await field(page, 'Server Name').fill(' ');
		await field(page, 'URL').fill(' ');
		await page.getByRole('button', { name: 'Add Server' }).click();
		await expect(cards(page)).toHaveCount(1);
		expect((await publishCalls(page)).filter((c) => c.command === 'add_publish_server')).toEqual([
			{ command: 'add_publish_server', args: { name: ' ', url: ' ', bridgeKey: 'typed-secret', keycloakId: '' } }
		]);
		await expect(page.locator('body')).not.toContainText('typed-secret');
		expect(await page.content()).not.toContain('typed-secret');
	});

	test('a refused add shows the host\'s text and keeps the form; the next add succeeds', async ({ page }) => {
		await openServers(page);
		await page.getByRole('button', { name: '+ Custom Server' }).click();
		await field(page, 'Server Name').fill('Mine');
		await field(page, 'URL').fill('https://mine.example');
		await field(page, 'Bridge Key').fill('k1');

		const refusal = 'Failed to save publish servers: No space left on device (os error 28)';
		await failHostCommand(page, 'add_publish_server', refusal);
		await page.getByRole('button', { name: 'Add Server' }).click();
		await expect(formError(page)).toHaveText(refusal);
		await expect(field(page, 'Server Name')).toHaveValue('Mine');
		await expect(field(page, 'Bridge Key')).toHaveValue('k1');
		await expect(page.getByText('No publishing servers configured yet.')).toBeVisible();

		// While the add is pending its button is disabled.
		const release = await holdHostCommand(page, 'add_publish_server');
		await page.getByRole('button', { name: 'Add Server' }).click();
		const pending = page.getByRole('button', { name: 'Adding...' });
		await expect(pending).toBeDisabled();
		await expect(formError(page)).toHaveCount(0);
		await release();
		await expect(cards(page)).toHaveCount(1);
		await expect(field(page, 'Server Name')).toHaveCount(0);
		expect((await publishCalls(page)).filter((c) => c.command === 'add_publish_server')).toHaveLength(2);
	});

	test('remove asks first; a failed remove keeps its card; the new default shows on the next visit', async ({
		page
	}) => {
		await seedServers(page, ['Alpha', 'Beta', 'Gamma']);
		await openServers(page);
		await expect(cards(page).locator('.server-name')).toHaveText(['Alpha', 'Beta', 'Gamma']);
		await expect(cards(page).locator('.health-dot.healthy')).toHaveCount(2);
		await expect(page.getByText('key-Alpha')).toHaveCount(0);

		const removeOf = (name: string) => cards(page).filter({ hasText: name }).getByRole('button', { name: 'Remove' });
		const question = page.getByRole('alertdialog');

		// No: nothing is sent.
		await removeOf('Alpha').click();
		await expect(question).toContainText('Remove this publishing server?');
		await question.getByRole('button', { name: 'Cancel' }).click();
		await expect(cards(page)).toHaveCount(3);

		// A refused removal: the card stays, nothing is shown.
		await failHostCommand(page, 'remove_publish_server', 'poisoned lock: another task failed inside');
		await removeOf('Beta').click();
		await question.getByRole('button', { name: 'Remove' }).click();
		await expect(question).toHaveCount(0);
		await expect(cards(page)).toHaveCount(3);
		await expect(page.getByText('poisoned lock')).toHaveCount(0);

		// Removing the default: its card goes; the badge moves only when the page opens again.
		await removeOf('Alpha').click();
		await question.getByRole('button', { name: 'Remove' }).click();
		await expect(cards(page).locator('.server-name')).toHaveText(['Beta', 'Gamma']);
		await expect(page.locator('.default-badge')).toHaveCount(0);
		expect((await publishCalls(page)).filter((c) => c.command === 'remove_publish_server')).toEqual([
			{ command: 'remove_publish_server', args: { serverId: 'server-2' } },
			{ command: 'remove_publish_server', args: { serverId: 'server-1' } }
		]);

		await leaveForChat(page);
		await openServersAgain(page);
		await expect(cards(page).filter({ hasText: 'Beta' }).locator('.default-badge')).toHaveText('Default');
	});

	test('a later visit whose list fails still shows the servers of the last good one', async ({ page }) => {
		await seedServers(page, ['Alpha', 'Beta']);
		await openServers(page);
		await expect(cards(page)).toHaveCount(2);
		await leaveForChat(page);
		await failHostCommand(page, 'list_publish_servers', 'poisoned lock: another task failed inside');
		await openServersAgain(page);
		await expect(cards(page).locator('.server-name')).toHaveText(['Alpha', 'Beta']);
		expect((await publishCalls(page)).map((c) => c.command)).toEqual(['list_publish_servers', 'list_publish_servers']);
	});

	test('a list held past an add is asked for again, and every server the host holds shows', async ({ page }) => {
		await seedServers(page, ['Alpha', 'Beta']);
		await openPage(page, '/help');
		const release = await holdHostCommand(page, 'list_publish_servers');
		await page.getByRole('link', { name: 'Publish (press 4)' }).click();
		await tab(page, 'Servers').click();
		await page.getByRole('button', { name: 'plovex.ai' }).click();
		await page.getByRole('button', { name: 'Add Server' }).click();
		await expect(cards(page).locator('.server-name')).toHaveText(['plovex.ai']);
		await release();
		await expect(cards(page).locator('.server-name')).toHaveText(['Alpha', 'Beta', 'plovex.ai']);
		expect((await publishCalls(page)).map((c) => c.command)).toEqual(['list_publish_servers', 'add_publish_server', 'list_publish_servers']);
	});

	test('servers the host holds are listed again after a reload', async ({ page }) => {
		await openServers(page);
		await page.getByRole('button', { name: 'plovex.ai' }).click();
		await page.getByRole('button', { name: 'Add Server' }).click();
		await expect(cards(page)).toHaveCount(1);
		await page.reload();
		await tab(page, 'Servers').click();
		await expect(cards(page).locator('.server-name')).toHaveText(['plovex.ai']);
	});
});

test.describe('tabs and credits (both branches)', () => {
	test('the tab bar: roles, selection, tab order and arrow keys', async ({ page }) => {
		await openPage(page, '/publish');
		const bar = page.getByRole('tablist', { name: 'Publish sections' });
		await expect(bar.getByRole('tab')).toHaveText(['Publish', 'Catalogue', 'Dashboard', 'Artist Profiles', 'Servers']);

		const expectActive = async (id: string, label: string) => {
			const active = tab(page, label);
			await expect(active).toHaveAttribute('aria-selected', 'true');
			await expect(active).toHaveAttribute('tabindex', '0');
			await expect(active).toHaveAttribute('id', `publish-tab-${id}`);
			await expect(active).toHaveAttribute('aria-controls', `publish-panel-${id}`);
			await expect(bar.locator('[aria-selected="true"]')).toHaveCount(1);
			await expect(bar.locator('[tabindex="-1"]')).toHaveCount(4);
			const panel = page.getByRole('tabpanel');
			await expect(panel).toHaveAttribute('id', `publish-panel-${id}`);
			await expect(panel).toHaveAttribute('aria-labelledby', `publish-tab-${id}`);
			await expect(panel).toHaveAttribute('tabindex', '0');
		};
		await expectActive('publish', 'Publish');
		await expect(page.getByRole('heading', { name: 'Publish Tracks' })).toBeVisible();

		await tab(page, 'Dashboard').click();
		await expectActive('dashboard', 'Dashboard');
		await expect(page.getByRole('heading', { name: 'Sales Dashboard' })).toBeVisible();
		await expect(page.getByText('Coming Soon')).toBeVisible();

		// Keyboard: Tab reaches the active tab; the arrows, Home and End move along the bar.
		for (const [key, id, label] of [
			['ArrowRight', 'artists', 'Artist Profiles'],
			['ArrowRight', 'servers', 'Servers'],
			['ArrowRight', 'publish', 'Publish'],
			['ArrowLeft', 'servers', 'Servers'],
			['Home', 'publish', 'Publish'],
			['End', 'servers', 'Servers'],
			['ArrowLeft', 'artists', 'Artist Profiles']
		] as const) {
			await page.keyboard.press(key);
			await expectActive(id, label);
			await expect(tab(page, label), key).toBeFocused();
		}
		await expect(page.getByRole('heading', { name: 'Artist Profiles' })).toBeVisible();
		// The panel is next in the tab order.
		await page.keyboard.press('Tab');
		await expect(page.getByRole('tabpanel')).toBeFocused();
	});

	test('each Coming Soon tab', async ({ page }) => {
		await openPage(page, '/publish');
		for (const [label, heading, text, hint] of [
			[
				'Catalogue',
				'Catalogue',
				'View and manage your published tracks. Your published releases will appear here once connected to a publishing server.',
				'Configure a server in the Servers tab to enable this feature.'
			],
			[
				'Dashboard',
				'Sales Dashboard',
				'Track your sales, earnings, and analytics across all publishing platforms.',
				'This dashboard will be available when connected to a publishing server that supports analytics.'
			],
			[
				'Artist Profiles',
				'Artist Profiles',
				'Create and manage artist profiles for publishing. Each profile can have its own branding and metadata.',
				'Artist profiles will be available when connected to a publishing server.'
			]
		]) {
			await tab(page, label!).click();
			const panel = page.getByRole('tabpanel');
			await expect(panel.getByRole('heading', { level: 2 })).toHaveText(heading!);
			await expect(panel.locator('.coming-soon-badge')).toHaveText('Coming Soon');
			await expect(panel.getByText(text!, { exact: true })).toBeVisible();
			await expect(panel.getByText(hint!, { exact: true })).toBeVisible();
		}
	});

	test('credits: add, edit, remove by position; kept across tabs, gone after leaving', async ({ page }) => {
		await openPage(page, '/publish');
		await expect(page.getByText('Add credits for everyone who contributed to this release.')).toBeVisible();
		await expect(
			page.getByText('Publishing integration is in development. Credits will be embedded in published track metadata.')
		).toBeVisible();
		const rows = page.locator('.credit-row');
		await expect(rows).toHaveCount(0);
		for (const [name, role] of [
			['Ana', 'lyricist'],
			['Ben', 'mixing'],
			['Cy', 'producer']
		]) {
			await page.getByRole('button', { name: '+ Add Credit' }).click();
			const row = rows.last();
			await expect(row.getByRole('combobox', { name: 'Role' })).toHaveValue('producer');
			await row.getByPlaceholder('Name').fill(name!);
			await row.getByRole('combobox', { name: 'Role' }).selectOption(role!);
		}
		const roles = await rows.first().getByRole('combobox').locator('option').allTextContents();
		expect(roles).toEqual([
			'producer',
			'lyricist',
			'co-creator',
			'engineer',
			'writer',
			'composer',
			'arranger',
			'vocalist',
			'mixing',
			'mastering',
			'instrumentalist',
			'featuring'
		]);

		await rows.nth(1).getByRole('button', { name: 'Remove credit' }).click();
		const values = async () =>
			rows.evaluateAll((els) =>
				els.map((el) => `${el.querySelector('input')!.value}/${el.querySelector('select')!.value}`)
			);
		await expect.poll(values).toEqual(['Ana/lyricist', 'Cy/producer']);

		// Another tab and back: credits and form entries stay.
		await tab(page, 'Servers').click();
		await page.getByRole('button', { name: '+ Custom Server' }).click();
		await field(page, 'Server Name').fill('Kept');
		await tab(page, 'Catalogue').click();
		await tab(page, 'Servers').click();
		await expect(field(page, 'Server Name')).toHaveValue('Kept');
		await tab(page, 'Publish').click();
		await expect.poll(values).toEqual(['Ana/lyricist', 'Cy/producer']);

		// Leaving the page drops all of it.
		await tab(page, 'Servers').click();
		await page.getByRole('link', { name: 'Help (press 6)' }).click();
		await expect(page).toHaveURL(/\/help$/);
		await page.getByRole('link', { name: 'Publish (press 4)' }).click();
		await expect(tab(page, 'Publish')).toHaveAttribute('aria-selected', 'true');
		await expect(rows).toHaveCount(0);
		await tab(page, 'Servers').click();
		await expect(page.getByRole('group', { name: 'Add a publishing server' })).toHaveCount(0);
	});
});

test.describe('plain browser', () => {
	test.beforeEach(({ branch }) => {
		test.skip(branch !== 'browser', 'outside the desktop window only');
	});

	test('publishing requires the desktop app; the list stays empty', async ({ page, engine }) => {
		await openServers(page);
		await expect(page.getByText('No publishing servers configured yet.')).toBeVisible();
		await page.getByRole('button', { name: 'plovex.ai' }).click();
		await page.getByRole('button', { name: 'Add Server' }).click();
		await expect(formError(page)).toHaveText('Publishing requires the desktop app');
		await expect(field(page, 'Server Name')).toHaveValue('plovex.ai');
		await expect(page.getByRole('button', { name: 'Remove' })).toHaveCount(0);
		const own = (await engine.requests()).filter((r) => r.path !== '/api/v1/studio/health');
		expect(own).toEqual([]);
	});
});
