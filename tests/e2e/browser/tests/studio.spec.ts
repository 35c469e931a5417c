import type { Page } from '@playwright/test';
import { browserBranchPage, completeSetup, DESKTOP_TOO, expect, openPage, pauseClock, test, type Engine, withStillClock } from '../support';

browserBranchPage();

const API = '/api/v1/studio';

/** The engine requests of the page, as "METHOD path?query", health checks left out. */
async function studioRequests(engine: Engine): Promise<string[]> {
	return (await engine.requests())
		.filter((r) => r.path.startsWith(API) && r.path !== `${API}/health` && r.method !== 'OPTIONS')
		.map((r) => `${r.method} ${r.path.slice(API.length)}${r.query ? `?${r.query}` : ''}`);
}

async function bodiesOf(engine: Engine, method: string, path: string) {
	return (await engine.requestsTo(`${API}${path}`, method)).map((r) => JSON.parse(r.body));
}

/** Console errors and warnings of the page, but the browser's own lines for failed requests. */
function watchConsole(page: Page): string[] {
	const lines: string[] = [];
	page.on('console', (m) => {
		if ((m.type() === 'error' || m.type() === 'warning') && !m.text().startsWith('Failed to load resource')) {
			lines.push(`${m.type()}: ${m.text()}`);
		}
	});
	return lines;
}

/**
 * Opens the studio once the connection monitor knows the engine's address: in the desktop
 * window requests go to the default address until then, and the test engine is elsewhere.
 * The page has the test's clock, running: a message read right after its action is read on a
 * still clock (withStillClock), since its 3 s can pass while a loaded machine clicks.
 */
async function openStudio(page: Page, engine: Engine) {
	await completeSetup(page);
	await page.clock.install();
	await openPage(page, '/help');
	await expect.poll(async () => (await engine.requestsTo(`${API}/health`)).length).toBeGreaterThan(0);
	await page.getByRole('link', { name: 'Studio (press 2)' }).click();
	await expect(page.getByRole('heading', { name: 'Studio Session' })).toBeVisible();
}

const message = (page: Page) => page.getByTestId('page-message');
const generateButton = (page: Page) => page.getByRole('button', { name: 'Generate music' });

/**
 * Presses Generate with the page's clock standing still from then on: a job poll comes only
 * at the test's runFor, however slowly a loaded machine goes from one line to the next.
 */
async function generateOnStillClock(page: Page) {
	await pauseClock(page);
	await generateButton(page).click();
}

/** Follows a link of the navigation bar on a still clock: the router waits a frame before it navigates. */
async function followOnStillClock(page: Page, name: string) {
	await page.getByRole('link', { name }).click();
	await page.clock.runFor(100);
}

/**
 * Generate on a still clock, then waits for the queued job's card: the answer has come and
 * the poll's 3 s count has started, so the test's first runFor reaches the first poll.
 */
async function generateQueued(page: Page) {
	await generateOnStillClock(page);
	await expect(page.getByTestId('job-card')).toContainText('queued');
}
const caption = (page: Page) => page.getByLabel('Style / Caption');
const modeButton = (page: Page, label: string) => page.getByRole('button', { name: new RegExp(`^${label.replace('/', '\\/')}:`) });

test.describe('studio page: frame and loads', () => {
	test('opens with its title, loads tracks, settings, models, servers and sessions once, and offers the tracks', DESKTOP_TOO, async ({
		page,
		engine
	}) => {
		const console = watchConsole(page);
		await openStudio(page, engine);
		await expect(page).toHaveTitle('Studio - Plovex Studio');
		await expect(page.getByRole('heading', { name: 'Ready to create' })).toBeVisible();
		await modeButton(page, 'Continue').click();
		const source = page.getByLabel('Source Track', { exact: true });
		await expect(source.locator('option')).toHaveText([
			'Select a track',
			'Morning Drive - AI Generated',
			'Night Rain - AI Generated',
			'Iron Steps - AI Generated'
		]);
		await expect(page.getByText('Filtered to 2 models available on this device.')).toBeVisible();
		expect((await studioRequests(engine)).sort()).toEqual(
			['GET /models', 'GET /servers', 'GET /sessions?limit=20', 'GET /settings', 'GET /settings', 'GET /tracks?limit=100'].sort()
		);
		expect(console).toEqual([]);
	});

	test('failed loads are not shown: empty track lists, no server options, all DiT models', async ({ page, engine }) => {
		const console = watchConsole(page);
		for (const path of ['tracks', 'settings', 'models', 'servers']) {
			await engine.fault({ method: 'GET', path: `${API}/${path}`, status: 500, body: 'down' });
		}
		await openStudio(page, engine);
		await modeButton(page, 'Extract Stems').click();
		await expect(page.getByLabel('Source Track', { exact: true }).locator('option')).toHaveText(['Select a track']);
		await modeButton(page, 'Text to Music').click();
		await expect(page.getByLabel('Generate On')).toHaveValue('local');
		await expect(page.getByLabel('Generate On').locator('option')).toHaveText([
			'Local GPU',
			'ACE Music Cloud',
			'Auto (fallback)'
		]);
		await expect(page.getByLabel('DiT Model').locator('option')).toHaveCount(5);
		await expect(page.getByText(/Filtered to/)).toHaveCount(0);
		await expect(message(page)).toHaveCount(0);
		expect(console.filter((l) => !l.includes('[Studio] Failed to load tracks:'))).toEqual([]);
		expect(console.filter((l) => l.includes('[Studio] Failed to load tracks:'))).toHaveLength(1);
	});
});

test.describe('studio page: parameters and modes', () => {
	test('unavailable modes show their note for 4 s; a later click moves it', async ({ page, engine }) => {
		await openStudio(page, engine);
		// The page's clock stands still but for runFor: the note's 4 s are the test's.
		await pauseClock(page);
		// Marked disabled for assistive technology only: a click still reaches it.
		await modeButton(page, 'Repaint').click({ force: true });
		await expect(page.getByText('Repaint requires a remote server')).toBeVisible();
		await expect(modeButton(page, 'Repaint')).toHaveAttribute('aria-disabled', 'true');
		await expect(modeButton(page, 'Text to Music')).toHaveAttribute('aria-pressed', 'true');
		await page.clock.runFor(2000);
		await modeButton(page, 'Stem Builder').click({ force: true });
		await expect(page.getByText('Repaint requires a remote server')).toHaveCount(0);
		await expect(page.getByText('Stem Builder requires a remote server')).toBeVisible();
		await page.clock.runFor(3000);
		await expect(page.getByText('Stem Builder requires a remote server')).toBeVisible();
		await page.clock.runFor(1100);
		await expect(page.getByText('Stem Builder requires a remote server')).toHaveCount(0);
	});

	test('"Generate On" writes the setting, sets the backend and decides the modes', async ({ page, engine }) => {
		await openStudio(page, engine);
		const backend = page.getByLabel('Generate On');
		await backend.selectOption('auto');
		await expect(page.getByText('Backend is set to Auto.', { exact: false })).toBeVisible();
		await expect(page.getByText('Local first, then cloud or remote fallback')).toBeVisible();
		await expect(modeButton(page, 'Auto-Complete')).toHaveAttribute('aria-disabled', 'true');

		await backend.selectOption('cloud');
		await expect(page.getByText('Generating via ACE Music Cloud API')).toBeVisible();
		await modeButton(page, 'Repaint').click();
		await expect(modeButton(page, 'Repaint')).toHaveAttribute('aria-pressed', 'true');
		await page.getByLabel('Source Track', { exact: true }).selectOption({ label: 'Night Rain - AI Generated' });
		await expect(page.getByTestId('repaint-range')).toHaveText('0:00 - 0:30');
		// Back to the local GPU: the mode falls back to text, its inputs stay.
		await backend.selectOption('local');
		await expect(modeButton(page, 'Text to Music')).toHaveAttribute('aria-pressed', 'true');
		await caption(page).fill('calm piano');
		await withStillClock(page, async () => {
			await generateButton(page).click();
			await expect(message(page)).toHaveText(/^Generation job job-1 queued$/);
		});

		expect(await bodiesOf(engine, 'PUT', '/settings')).toEqual([
			{ generation_backend: 'auto' },
			{ generation_backend: 'cloud' },
			{ generation_backend: 'local' }
		]);
		const [generate] = await bodiesOf(engine, 'POST', '/generate');
		expect(generate.params).toMatchObject({
			generation_mode: 'text2music',
			backend: 'local',
			source_audio_track_id: 'trk-2',
			repaint_end: 30,
			tags: 'calm piano'
		});
		expect(await studioRequests(engine)).not.toContainEqual(expect.stringMatching(/^GET \/servers\/.+\/models/));
	});

	test('a generation server: its health and address, and the DiT list filtered to its models', async ({ page, engine }) => {
		await engine.setState({
			servers: [
				{ id: 'srv-1', name: 'Studio Rig', url: 'http://rig.local:9000', enabled: true, health_status: 'healthy' },
				{ id: 'srv-2', name: 'Old Box', url: 'http://old.local', enabled: false, health_status: 'unhealthy' }
			],
			models: { models: [{ id: 'acestep-v15-xl', status: 'available' }] }
		});
		await openStudio(page, engine);
		const backend = page.getByLabel('Generate On');
		await expect(backend.locator('option')).toHaveText(['Local GPU', 'ACE Music Cloud', 'Studio Rig', 'Auto (fallback)']);
		await page.getByLabel('DiT Model').selectOption('acestep-v15-xl');
		await expect(page.getByText('XL model requires 12+ GB VRAM.', { exact: false })).toBeVisible();
		await backend.selectOption('server:srv-1');
		await expect(page.getByText('http://rig.local:9000')).toBeVisible();
		await expect(page.getByText('XL model requires 12+ GB VRAM.', { exact: false })).toHaveCount(0);
		await expect(page.getByText('Filtered to 1 model available on the remote server.')).toBeVisible();
		await expect(page.getByLabel('DiT Model').locator('option')).toHaveText([
			'Default (Turbo 2B)',
			'ACE-Step 1.5-XL (4B) — 12 GB VRAM'
		]);
		expect(await engine.requestsTo(`${API}/servers/srv-1/models`)).toHaveLength(1);
	});

	test('a DiT model the filter drops gives way to the default, and the XL warning follows', async ({ page, engine }) => {
		await openStudio(page, engine);
		const [backend, dit] = [page.getByLabel('Generate On'), page.getByLabel('DiT Model')];
		const warning = page.getByText('XL model requires 12+ GB VRAM.', { exact: false });
		await expect(page.getByText('Filtered to 2 models available on this device.')).toBeVisible();
		await backend.selectOption('cloud');
		await dit.selectOption('acestep-v15-xl');
		// The local engine has no XL model: the list drops it, and the choice moves to the first entry.
		await backend.selectOption('local');
		await expect(dit).toHaveValue('');
		expect(await dit.evaluate((select: HTMLSelectElement) => select.selectedOptions[0]?.textContent)).toBe('Default (Turbo 2B)');
		await expect(warning).toHaveCount(0);
		await caption(page).fill('what is shown is sent');
		await generateButton(page).click();
		await expect.poll(async () => (await bodiesOf(engine, 'POST', '/generate')).length).toBe(1);
		const [body] = await bodiesOf(engine, 'POST', '/generate');
		expect(body.params.model_id).toBeNull();
	});

	test('Enhance replaces the caption and offers chips; a failure shows under the field', async ({ page, engine }) => {
		await openStudio(page, engine);
		const enhance = page.getByRole('button', { name: 'Enhance caption with AI' });
		await expect(enhance).toBeDisabled();
		await caption(page).fill('dusty drums');
		await page.getByLabel('Genre').selectOption('jazz');
		await enhance.click();
		await expect(caption(page)).toHaveValue('dusty drums, jazz, rich production');
		await page.getByRole('button', { name: 'warm bass' }).click();
		await expect(caption(page)).toHaveValue('warm bass');
		expect(await bodiesOf(engine, 'POST', '/enhance-caption')).toEqual([{ caption: 'dusty drums', genre: 'jazz' }]);

		await engine.fault({ method: 'POST', path: `${API}/enhance-caption`, status: 500, body: 'nope' });
		await enhance.click();
		await expect(page.getByText('Unable to enhance the caption right now.')).toBeVisible();
		await expect(page.getByRole('button', { name: 'warm bass' })).toBeVisible();
		await expect(caption(page)).toHaveValue('warm bass');
	});

	test('a caption edited while Enhance runs is kept; the chips still show, and a chip still replaces it', async ({ page, engine }) => {
		await openStudio(page, engine);
		await caption(page).fill('dusty drums');
		await engine.fault({ method: 'POST', path: `${API}/enhance-caption`, hold: 'enhance', times: 1 });
		await page.getByRole('button', { name: 'Enhance caption with AI' }).click();
		await engine.reached('enhance');
		await caption(page).fill('dusty drums and a tape hiss');
		await engine.release('enhance');
		await expect(page.getByRole('button', { name: 'warm bass' })).toBeVisible();
		await expect(caption(page)).toHaveValue('dusty drums and a tape hiss');
		await page.getByRole('button', { name: 'warm bass' }).click();
		await expect(caption(page)).toHaveValue('warm bass');
	});

	test('sliders, seed 0 and lists go out as set, and stay when the page is left and opened again', async ({
		page,
		engine
	}) => {
		await openStudio(page, engine);
		await expect(page.getByLabel(/^BPM/)).toHaveValue('120');
		await expect(page.locator('label', { hasText: 'BPM' })).toContainText('Auto');
		await expect(page.locator('label', { hasText: 'Guidance Scale' })).toContainText('5.0');
		await expect(page.locator('label', { hasText: 'Inference Steps' })).toContainText('32');
		await page.getByLabel('Seed').fill('0');
		await caption(page).fill('slow waltz');
		await page.getByLabel('Mood').selectOption('dreamy');
		await page.getByLabel('Key').selectOption('F# minor');
		await page.getByLabel('LM Model').selectOption('lyra-lyrics-v2');
		await page.getByLabel('Number of variants to generate').selectOption('3');
		await page.getByLabel('Song lyrics').fill('line one\nline two');
		await expect(page.getByTestId('lyrics-lines')).toHaveText('2 lines');

		await page.getByRole('link', { name: 'Library (press 3)' }).click();
		await expect(page).toHaveURL(/\/library$/);
		await expect(page.getByLabel('Seed')).toHaveCount(0);
		await page.getByRole('link', { name: 'Studio (press 2)' }).click();
		await expect(page.getByLabel('Seed')).toHaveValue('0');
		await expect(page.getByLabel('Key')).toHaveValue('F# minor');
		await withStillClock(page, async () => {
			await generateButton(page).click();
			await expect(message(page)).toHaveText('Generation job job-1 queued');
		});
		const [body] = await bodiesOf(engine, 'POST', '/generate');
		expect(body.params).toMatchObject({
			seed: 0,
			tempo: null,
			num_inference_steps: null,
			guidance_scale: 5,
			mood: 'dreamy',
			musical_key: 'F# minor',
			lm_model: 'lyra-lyrics-v2',
			num_variants: 3,
			lyrics: 'line one\nline two',
			model_id: null,
			backend: null
		});
		await page.getByLabel('Seed').fill('');
		await expect(page.getByLabel('Seed')).toHaveAttribute('placeholder', 'Random');
	});

	test('Import applies the analysis rounded; a failure shows its message and changes nothing', DESKTOP_TOO, async ({ page, engine }) => {
		await openStudio(page, engine);
		await engine.fault({
			method: 'POST',
			path: `${API}/analyze-audio`,
			status: 200,
			body: { bpm: 127.6, duration: 612 },
			times: 1
		});
		const chooser = page.locator('input[type="file"][accept="audio/*"]');
		await withStillClock(page, async () => {
			await chooser.setInputFiles({ name: 'take.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF....WAVE') });
			await expect(message(page)).toHaveText('Imported audio analysis into parameters');
		});
		await expect(page.locator('label', { hasText: 'BPM' })).toContainText('128');
		await expect(page.locator('label', { hasText: 'Duration' })).toContainText('180s');
		await expect(page.getByLabel('Key')).toHaveValue('');

		await engine.fault({ method: 'POST', path: `${API}/analyze-audio`, status: 422, body: 'Unsupported audio', times: 1 });
		await withStillClock(page, async () => {
			await chooser.setInputFiles({ name: 'take.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF....WAVE') });
			await expect(message(page)).toHaveText('Unsupported audio');
		});
		await expect(page.locator('label', { hasText: 'BPM' })).toContainText('128');
		const uploads = await engine.requestsTo(`${API}/analyze-audio`, 'POST');
		expect(uploads).toHaveLength(2);
		expect(uploads[0]!.headers['Content-Type']).toMatch(/^multipart\/form-data/);
		expect(await engine.requestsTo(`${API}/tracks/import`, 'POST')).toHaveLength(0);
	});

	test('validation shows the first failing check and sends nothing', async ({ page, engine }) => {
		await openStudio(page, engine);
		await withStillClock(page, async () => {
			await generateButton(page).click();
			await expect(message(page)).toHaveText('Please add a style/caption or genre before generating.');
		});
		await modeButton(page, 'Extract Stems').click();
		await withStillClock(page, async () => {
			await generateButton(page).click();
			await expect(message(page)).toHaveText('Please select a source track to extract stems from.');
		});
		await page.getByLabel('Source Track', { exact: true }).selectOption({ label: 'Iron Steps - AI Generated' });
		await expect(page.getByText('Select at least one stem to extract.')).toBeVisible();
		await withStillClock(page, async () => {
			await generateButton(page).click();
			await expect(message(page)).toHaveText('Please select at least one stem to extract.');
		});
		await page.getByRole('button', { name: 'drums' }).click();
		await expect(page.getByRole('button', { name: 'drums' })).toHaveAttribute('aria-pressed', 'true');
		// The message goes 4 s after its last change.
		await page.clock.runFor(4100);
		await expect(message(page)).toHaveCount(0);
		expect(await engine.requestsTo(`${API}/generate`, 'POST')).toHaveLength(0);
		await withStillClock(page, async () => {
			await generateButton(page).click();
			await expect(message(page)).toHaveText('Generation job job-1 queued');
		});
		const [body] = await bodiesOf(engine, 'POST', '/generate');
		expect(body.params).toMatchObject({ generation_mode: 'extract', source_audio_track_id: 'trk-3', extract_stems: ['drums'] });
	});

	test('a refused generation shows the engine text in the message and the banner, and marks the caption', async ({
		page,
		engine
	}) => {
		await openStudio(page, engine);
		await engine.fault({ method: 'POST', path: `${API}/generate`, status: 503, body: 'GPU busy', times: 1 });
		await page.getByLabel('Genre').selectOption('rock');
		await withStillClock(page, async () => {
			await generateButton(page).click();
			await expect(message(page)).toHaveText('GPU busy');
		});
		await expect(page.getByTestId('generation-error')).toHaveText('GPU busy');
		await expect(caption(page)).not.toHaveAttribute('aria-invalid', 'true');
		await page.getByLabel('Genre').selectOption('');
		await expect(caption(page)).toHaveAttribute('aria-invalid', 'true');
		await caption(page).fill('x');
		await expect(caption(page)).not.toHaveAttribute('aria-invalid', 'true');
		await expect(generateButton(page)).toBeEnabled();
	});

	test('New Song resets the parameters; Clear asks first, and Escape closes the dialog', async ({ page, engine }) => {
		await openStudio(page, engine);
		await caption(page).fill('keep me');
		await page.getByRole('button', { name: 'Start new song' }).click();
		await expect(caption(page)).toHaveValue('');
		await caption(page).fill('clear me');
		await page.getByRole('button', { name: 'Clear studio session' }).click();
		const dialog = page.getByRole('alertdialog', { name: 'Clear Studio?' });
		await expect(dialog).toContainText('This resets parameters and clears staged variants.');
		await page.keyboard.press('Escape');
		await expect(dialog).toHaveCount(0);
		await expect(caption(page)).toHaveValue('clear me');
		await page.getByRole('button', { name: 'Clear studio session' }).click();
		await withStillClock(page, async () => {
			await dialog.getByRole('button', { name: 'Clear', exact: true }).click();
			await expect(message(page)).toHaveText('Studio cleared');
		});
		await expect(dialog).toHaveCount(0);
		await expect(caption(page)).toHaveValue('');
	});
});

test.describe('studio page: jobs', () => {
	test('a job goes queued, running, processing and completed on the 3 s poll', DESKTOP_TOO, async ({ page, engine }) => {
		const console = watchConsole(page);
		await openStudio(page, engine);
		await caption(page).fill('lofi beat');
		await page.getByLabel('Number of variants to generate').selectOption('2');
		await generateOnStillClock(page);
		await expect(message(page)).toHaveText('Generation job job-1 queued');
		const card = page.getByTestId('job-card');
		await expect(card).toContainText('queued');
		await expect(card).toContainText('Job job-1...');
		await expect(card).toContainText('Waiting in queue');
		await expect(generateButton(page)).toBeDisabled();
		await expect(page.getByTestId('active-job-count')).toHaveText('1');

		await page.clock.runFor(3000);
		await expect(card).toContainText('running');
		await expect(page.getByRole('progressbar', { name: 'Generation progress: 35%' })).toBeVisible();
		await expect(card.getByRole('button', { name: 'Cancel' })).toBeVisible();
		await page.clock.runFor(3000);
		await expect(card).toContainText('processing');
		await expect(card).toContainText('Finishing');
		await expect(card.getByRole('button', { name: 'Cancel' })).toHaveCount(0);
		await page.clock.runFor(3000);
		await expect(page.getByText('Generation Progress')).toHaveCount(0);
		await expect(generateButton(page)).toBeEnabled();
		await expect(page.getByRole('button', { name: 'Save 2 selected variants' })).toBeVisible();
		// Ended jobs are not polled again, and a completed job gives no message.
		await page.clock.runFor(9000);
		expect(await engine.requestsTo(`${API}/jobs/job-1`)).toHaveLength(3);
		await expect(message(page)).toHaveCount(0);
		expect(console).toEqual([]);
	});

	test('a failed job leaves the panel silently and the results stay', async ({ page, engine }) => {
		await engine.scriptJobs({ statuses: ['queued', 'running', 'failed'] });
		await openStudio(page, engine);
		await caption(page).fill('x');
		await generateQueued(page);
		await page.clock.runFor(3000);
		await expect(page.getByTestId('job-card')).toContainText('running');
		await page.clock.runFor(3000);
		await expect(page.getByTestId('job-card')).toHaveCount(0);
		await expect(page.getByRole('heading', { name: 'Ready to create' })).toBeVisible();
		await page.clock.runFor(4100);
		await expect(message(page)).toHaveCount(0);
	});

	test('Cancel sends the cancel and the job leaves', async ({ page, engine }) => {
		await openStudio(page, engine);
		await caption(page).fill('x');
		await generateOnStillClock(page);
		await page.getByTestId('job-card').getByRole('button', { name: 'Cancel' }).click();
		await expect(page.getByTestId('job-card')).toHaveCount(0);
		await expect(generateButton(page)).toBeEnabled();
		expect(await engine.requestsTo(`${API}/jobs/job-1/cancel`, 'POST')).toHaveLength(1);
		await page.clock.runFor(6000);
		expect(await engine.requestsTo(`${API}/jobs/job-1`)).toHaveLength(0);
	});

	test('a job the engine no longer knows ends as lost, and Generate works again', async ({ page, engine }) => {
		await openStudio(page, engine);
		await caption(page).fill('x');
		await generateQueued(page);
		await expect(generateButton(page)).toBeDisabled();
		await engine.setState({ jobs: [] });
		await page.clock.runFor(3000);
		await expect(message(page)).toHaveText('Generation job job-1 lost: The engine no longer knows this job');
		await expect(page.getByTestId('job-card')).toHaveCount(0);
		await expect(generateButton(page)).toBeEnabled();
		await generateButton(page).click();
		await expect(message(page)).toHaveText('Generation job job-2 queued');
	});

	test('a failed refresh keeps the job and the poll goes on', async ({ page, engine }) => {
		await openStudio(page, engine);
		await caption(page).fill('x');
		await engine.fault({ method: 'GET', path: `${API}/jobs/job-1`, status: 500, body: 'hiccup', times: 1 });
		await generateQueued(page);
		await page.clock.runFor(3000);
		await expect.poll(async () => (await engine.requestsTo(`${API}/jobs/job-1`)).length).toBe(1);
		await expect(page.getByTestId('job-card')).toContainText('queued');
		// The next poll is timed from the failed one's answer, which the page may not have had yet:
		// the clock moves on a second at a time until that poll has gone out.
		await expect
			.poll(async () => {
				await page.clock.runFor(1000);
				return (await engine.requestsTo(`${API}/jobs/job-1`)).length;
			})
			.toBe(2);
		await expect(page.getByTestId('job-card')).toContainText('running');
		await expect(message(page)).toHaveCount(0);
	});

	test('the poll stops when the page is left and resumes on return', async ({ page, engine }) => {
		await openStudio(page, engine);
		await caption(page).fill('x');
		await generateQueued(page);
		await page.clock.runFor(3000);
		await expect(page.getByTestId('job-card')).toContainText('running');
		await followOnStillClock(page, 'Library (press 3)');
		await expect(page).toHaveURL(/\/library$/);
		await page.clock.runFor(30_000);
		expect(await engine.requestsTo(`${API}/jobs/job-1`)).toHaveLength(1);
		await followOnStillClock(page, 'Studio (press 2)');
		await expect(page.getByTestId('job-card')).toContainText('running');
		await page.clock.runFor(3000);
		await expect(page.getByTestId('job-card')).toContainText('processing');
		expect(await engine.requestsTo(`${API}/jobs/job-1`)).toHaveLength(2);
	});
});

/** Playback without sound or a moving clock: play and pause only report their events. */
async function quietPlayer(page: Page) {
	await page.addInitScript(() => {
		HTMLMediaElement.prototype.play = function () {
			this.dispatchEvent(new Event('play'));
			return Promise.resolve();
		};
		HTMLMediaElement.prototype.pause = function () {
			this.dispatchEvent(new Event('pause'));
		};
	});
}

/** Queues one job whose result is `variants`, and polls it to completion on the page clock. */
async function stageVariants(page: Page, engine: Engine, variants: Record<string, unknown>[]) {
	await engine.scriptJobs({ statuses: ['queued', 'completed'], result: { variants } });
	await caption(page).fill('results please');
	await generateButton(page).click();
	await expect(page.getByTestId('job-card')).toBeVisible();
	await page.clock.runFor(3000);
	await expect(page.getByTestId('variant-card')).toHaveCount(variants.length);
}

const AUDIO = (id: string) => `${API}/tracks/${id}/audio`;

/** The waveform's own audio fetches (the player's media requests left out). */
async function waveformFetches(engine: Engine, id: string) {
	return (await engine.requestsTo(AUDIO(id))).filter((r) => r.headers['Sec-Fetch-Dest'] === 'empty');
}

test.describe('studio page: odd engine answers', () => {
	test('Cancel answered 204 keeps the job as it was; the next poll decides, and the page stays usable', async ({
		page,
		engine
	}) => {
		// A long journey: the page is left and opened again.
		test.slow();
		const console = watchConsole(page);
		// The job stays running on every later poll.
		await engine.scriptJobs({ statuses: ['queued', 'running'] });
		await openStudio(page, engine);
		await caption(page).fill('x');
		await engine.fault({ method: 'POST', path: `${API}/jobs/job-1/cancel`, status: 204, times: 1 });
		await generateQueued(page);
		await page.getByTestId('job-card').getByRole('button', { name: 'Cancel' }).click();
		await expect.poll(async () => (await engine.requestsTo(`${API}/jobs/job-1/cancel`, 'POST')).length).toBe(1);
		await page.clock.runFor(3000);
		await expect(page.getByTestId('job-card')).toContainText('running');
		await expect(generateButton(page)).toBeDisabled();
		// Leaving and coming back draws the Studio alone.
		await followOnStillClock(page, 'Library (press 3)');
		await expect(page).toHaveURL(/\/library$/);
		await followOnStillClock(page, 'Studio (press 2)');
		await expect(page.getByRole('heading', { name: 'Studio Session' })).toBeVisible();
		await expect(page.getByRole('heading', { name: 'Library', exact: true })).toHaveCount(0);
		await page.getByTestId('job-card').getByRole('button', { name: 'Cancel' }).click();
		await expect(page.getByTestId('job-card')).toHaveCount(0);
		await expect(generateButton(page)).toBeEnabled();
		expect(console).toEqual([]);
	});

	test('a job poll answered null keeps the job; the next poll goes on', async ({ page, engine }) => {
		const console = watchConsole(page);
		await openStudio(page, engine);
		await caption(page).fill('x');
		await engine.fault({ method: 'GET', path: `${API}/jobs/job-1`, status: 200, body: null, times: 1 });
		await generateQueued(page);
		await page.clock.runFor(3000);
		await expect.poll(async () => (await engine.requestsTo(`${API}/jobs/job-1`)).length).toBe(1);
		await expect(page.getByTestId('job-card')).toContainText('queued');
		// The next poll is timed from the failed one's answer, which the page may not have had yet:
		// the clock moves on a second at a time until that poll has gone out.
		await expect
			.poll(async () => {
				await page.clock.runFor(1000);
				return (await engine.requestsTo(`${API}/jobs/job-1`)).length;
			})
			.toBe(2);
		await expect(page.getByTestId('job-card')).toContainText('running');
		await page.clock.runFor(3000);
		await expect(page.getByTestId('job-card')).toContainText('processing');
		await page.clock.runFor(3000);
		await expect(page.getByText('Generation Progress')).toHaveCount(0);
		await expect(generateButton(page)).toBeEnabled();
		expect(console).toEqual([]);
	});

	test('Generate answered null says so, and Generate works again', async ({ page, engine }) => {
		await openStudio(page, engine);
		await caption(page).fill('x');
		await engine.fault({ method: 'POST', path: `${API}/generate`, status: 200, body: null, times: 1 });
		// Still, so the messages stay until they are read.
		await generateOnStillClock(page);
		await expect(message(page)).toHaveText('The engine answered without a job');
		await expect(page.getByTestId('job-card')).toHaveCount(0);
		await expect(generateButton(page)).toBeEnabled();
		await generateButton(page).click();
		await expect(message(page)).toHaveText('Generation job job-1 queued');
		await expect(page.getByTestId('job-card')).toContainText('queued');
	});

	test('a repeated session id: every entry is listed, each loads and deletes alone; one without an id cannot be deleted', async ({
		page,
		engine
	}) => {
		// A long journey: two sessions loaded from the list, two deletes.
		test.slow();
		const console = watchConsole(page);
		await engine.setState({
			sessions: [
				{ id: 'twin', name: 'First', parameters: { genre: 'jazz' }, updated_at: '2026-01-05T15:07:00.000Z' },
				{ id: 'twin', name: 'Second', parameters: { genre: 'funk' }, updated_at: '2026-01-04T15:07:00.000Z' },
				{ name: 'No id', parameters: { genre: 'soul' }, updated_at: '2026-01-03T15:07:00.000Z' }
			]
		});
		await openStudio(page, engine);
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await expect(page.getByTestId('session-count')).toHaveText('3 saved');
		await page.getByRole('button', { name: /^Second/ }).click();
		await expect(page.getByLabel('Genre')).toHaveValue('funk');
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await page.getByRole('button', { name: /^No id/ }).click();
		await expect(page.getByLabel('Genre')).toHaveValue('soul');
		await expect(page.getByTestId('active-session')).toContainText('No id');

		// The chip and the highlight are the entry loaded, never its twin.
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await page.getByRole('button', { name: /^Second/ }).click();
		await expect(page.getByTestId('active-session')).toContainText('Second');
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await expect(page.locator('.session-active')).toHaveCount(1);
		await expect(page.locator('.session-active')).toContainText('Second');

		// Deleting one twin removes that entry only.
		await page.getByRole('button', { name: 'Delete session First' }).click();
		await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
		await expect(page.getByTestId('session-count')).toHaveText('2 saved');
		await expect(page.getByRole('button', { name: /^Second/ })).toBeVisible();
		await expect(page.getByTestId('active-session')).toContainText('Second');

		// Without an id nothing is sent, and the delete says it failed.
		const before = (await engine.requests()).length;
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Delete session No id' }).click();
			await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
			await expect(page.getByTestId('session-message')).toHaveText('Failed to delete session');
		});
		await expect(page.getByTestId('session-count')).toHaveText('2 saved');
		expect((await engine.requests()).slice(before).filter((r) => r.method === 'DELETE')).toEqual([]);
		expect(console).toEqual([]);
	});
});

test.describe('studio page: results', () => {
	test('a long title ends with an ellipsis until focused, and its tooltip holds it whole', async ({ page, engine }) => {
		await openStudio(page, engine);
		const long = (n: number) => `dreamy synthwave with warm analog pads, a driving bassline and a late key change, take ${n}`;
		await stageVariants(page, engine, [1, 2, 3].map((n) => ({ id: `trk-${n}`, title: long(n) })));
		const titles = page.getByLabel('Rename variant');
		const shown = () =>
			titles.evaluateAll((fields: HTMLInputElement[]) =>
				fields.map((f) => ({ cut: f.scrollWidth > f.clientWidth, ending: getComputedStyle(f).textOverflow, tooltip: f.title }))
			);
		expect(await shown()).toEqual([1, 2, 3].map((n) => ({ cut: true, ending: 'ellipsis', tooltip: long(n) })));
		await titles.nth(1).focus();
		expect((await shown())[1]!.ending).toBe('clip');
		await titles.nth(1).fill('short');
		await titles.nth(1).blur();
		await expect(titles.nth(1)).toHaveAttribute('title', 'short');
	});

	test('untitled variants, info lines, keep, remove, rate, rename and Save Selected', async ({ page, engine }) => {
		const console = watchConsole(page);
		await quietPlayer(page);
		await openStudio(page, engine);
		await stageVariants(page, engine, [
			{ id: 'trk-1', audio_url: AUDIO('trk-1'), bpm: 120, duration_seconds: 95 },
			{ id: 'trk-2', genre: 'ambient' },
			{ id: 'trk-3', audio_url: AUDIO('trk-3'), mood: 'dark', key: 'E minor', duration: 30.4 }
		]);
		const cards = page.getByTestId('variant-card');
		const titles = page.getByLabel('Rename variant');
		for (const [i, title] of ['Variant 1', 'Variant 2', 'Variant 3'].entries()) await expect(titles.nth(i)).toHaveValue(title);
		await expect(page.getByTestId('variant-info')).toHaveText([
			'120 BPM • Auto key • 95s',
			'Auto BPM • Auto key • —s',
			'Auto BPM • E minor • 30s'
		]);
		await expect(cards.nth(1)).toContainText('ambient');
		await expect(cards.nth(2)).toContainText('dark');
		await expect(cards.nth(0)).toContainText('AI Generated');
		// Waveforms only for variants with audio; the one without can still play.
		await expect(page.getByRole('slider', { name: 'Audio waveform' })).toHaveCount(2);
		await cards.nth(1).getByRole('button', { name: 'Play' }).click();
		await expect(cards.nth(1).getByRole('button', { name: 'Pause' })).toBeVisible();
		await cards.nth(1).getByRole('button', { name: 'Pause' }).click();
		await expect(cards.nth(1).getByRole('button', { name: 'Play' })).toBeVisible();

		await expect(page.getByRole('button', { name: 'Save 3 selected variants' })).toBeVisible();
		await cards.nth(2).getByRole('button', { name: 'Kept' }).click();
		await expect(cards.nth(2).getByRole('button', { name: 'Discarded' })).toBeVisible();
		await expect(page.getByRole('button', { name: 'Save 2 selected variants' })).toBeVisible();
		await cards.nth(1).getByRole('button', { name: 'Remove' }).click();
		await expect(cards).toHaveCount(2);
		await expect(titles.nth(1)).toHaveValue('Variant 2');
		await expect(page.getByTestId('result-count')).toHaveText('2');
		await cards.nth(0).getByRole('button', { name: 'Rate 4 of 5' }).click();
		await titles.nth(0).focus();
		await titles.nth(0).blur();
		await expect(page.getByRole('button', { name: 'Save 1 selected variant' })).toHaveText(/Save Selected \(1\)/);
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Save 1 selected variant' }).click();
			await expect(message(page)).toHaveText('1 variant saved to library');
		});
		await expect(cards.nth(0)).toContainText('Saved to library');
		await expect(page.getByRole('button', { name: /selected variant/ })).toHaveCount(0);
		expect(await bodiesOf(engine, 'PUT', '/tracks/trk-1')).toEqual([{ title: 'Variant 1', rating: 4 }]);
		expect(await engine.requestsTo(`${API}/tracks/trk-3`, 'PUT')).toHaveLength(0);
		expect(await engine.requestsTo(`${API}/tracks/trk-2`, 'PUT')).toHaveLength(0);
		expect(console).toEqual([]);
	});

	test('a failed save keeps the variant for the next try', async ({ page, engine }) => {
		await openStudio(page, engine);
		await stageVariants(page, engine, [{ id: 'trk-1', title: 'One' }, { id: 'trk-2', title: 'Two' }]);
		await engine.fault({ method: 'PUT', path: `${API}/tracks/trk-2`, status: 500, body: 'disk full', times: 1 });
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Save 2 selected variants' }).click();
			await expect(message(page)).toHaveText('1 saved, 1 failed -- some variants could not be saved');
		});
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: 'Save 1 selected variant' }).click();
			await expect(message(page)).toHaveText('1 variant saved to library');
		});
		expect(await engine.requestsTo(`${API}/tracks/trk-2`, 'PUT')).toHaveLength(2);
	});

	test('waveforms load their audio, and seek the player by pointer and by keyboard', DESKTOP_TOO, async ({ page, engine }) => {
		await quietPlayer(page);
		await openStudio(page, engine);
		await stageVariants(page, engine, [
			{ id: 'trk-1', audio_url: AUDIO('trk-1'), duration_seconds: 1 },
			{ id: 'trk-2', audio_url: AUDIO('trk-2'), duration_seconds: 1 }
		]);
		const [first, second] = [0, 1].map((i) => page.getByRole('slider', { name: 'Audio waveform' }).nth(i));
		await expect(first!).toHaveAttribute('data-bars', '200');
		await expect(second!).toHaveAttribute('data-bars', '200');
		expect(await waveformFetches(engine, 'trk-1')).toHaveLength(1);
		await expect(first!).toHaveAttribute('aria-valuenow', '0');

		await second!.scrollIntoViewIfNeeded();
		const box = (await second!.boundingBox())!;
		await page.mouse.click(box.x + box.width * 0.25, box.y + box.height / 2);
		await expect(second!).toHaveAttribute('aria-valuenow', '25');
		await expect(first!).toHaveAttribute('aria-valuenow', '0');
		await expect(page.getByTestId('variant-card').nth(1).getByRole('button', { name: 'Pause' })).toBeVisible();

		// Dragging seeks on every move.
		await page.mouse.move(box.x + box.width * 0.3, box.y + 5);
		await page.mouse.down();
		await page.mouse.move(box.x + box.width * 0.6, box.y + 5);
		await expect(second!).toHaveAttribute('aria-valuenow', '60');
		await page.mouse.move(box.x + box.width * 2, box.y + 5);
		await expect(second!).toHaveAttribute('aria-valuenow', '100');
		await page.mouse.up();

		await first!.focus();
		await page.keyboard.press('ArrowRight');
		await expect(first!).toHaveAttribute('aria-valuenow', '5');
		await expect(second!).toHaveAttribute('aria-valuenow', '0');
		await page.keyboard.press('End');
		await expect(first!).toHaveAttribute('aria-valuenow', '100');
		await page.keyboard.press('Home');
		await expect(first!).toHaveAttribute('aria-valuenow', '0');
		// The audio was fetched once per card, however often it was sought.
		expect(await waveformFetches(engine, 'trk-2')).toHaveLength(1);
	});

	test('audio that cannot be fetched draws nothing, logs one line, and the card stays usable', async ({ page, engine }) => {
		const console = watchConsole(page);
		await engine.fault({ method: 'GET', path: AUDIO('trk-1'), status: 404, body: 'gone' });
		await openStudio(page, engine);
		await stageVariants(page, engine, [{ id: 'trk-1', audio_url: AUDIO('trk-1') }]);
		const wave = page.getByRole('slider', { name: 'Audio waveform' });
		await expect(wave).toHaveAttribute('data-loading', 'false');
		await expect(wave).toHaveAttribute('data-bars', '0');
		await expect.poll(() => console.length).toBe(1);
		expect(console[0]).toMatch(/^error: \[WaveformDisplay\] Failed to decode audio: Error: Failed to fetch audio: 404/);
		await page.getByTestId('variant-card').getByRole('button', { name: 'Kept' }).click();
		await expect(page.getByRole('button', { name: 'Discarded' })).toBeVisible();
	});
});

test.describe('studio page: sessions', () => {
	const SAVED = {
		id: 'sess-9',
		name: 'Night Drive',
		description: 'Second take',
		parameters: { genre: 'synthwave', tempo: 0, duration: 120, seed: 0, guidance_scale: 7 },
		updated_at: '2026-01-05T15:07:00.000Z',
		job_count: 2
	};

	test('the list loads once; a session loads into the parameters with its fall-backs', async ({ page, engine }) => {
		await engine.setState({ sessions: [SAVED, { id: 'sess-8', name: 'Bare', updated_at: '2026-01-04T10:00:00.000Z', job_count: 1 }] });
		await openStudio(page, engine);
		await page.getByLabel('BPM').fill('150');
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await expect(page.getByRole('button', { name: 'Sessions', exact: true })).toHaveAttribute('aria-expanded', 'true');
		await expect(page.getByText('Recent Sessions')).toBeVisible();
		await expect(page.getByTestId('session-count')).toHaveText('2 saved');
		await expect(page.getByText('2 jobs')).toBeVisible();
		await expect(page.getByText('1 job', { exact: true })).toBeVisible();
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: /^Night Drive/ }).click();
			await expect(page.getByTestId('session-message')).toHaveText('Loaded: Night Drive');
			await expect(message(page)).toHaveText('Session "Night Drive" loaded');
		});
		await expect(page.getByText('Recent Sessions')).toHaveCount(0);
		await expect(page.getByTestId('active-session')).toContainText('Night Drive');
		await expect(page.getByLabel('Genre')).toHaveValue('synthwave');
		await expect(page.getByLabel('Seed')).toHaveValue('0');
		await expect(page.locator('label', { hasText: 'BPM' })).toContainText('Auto');
		await expect(page.locator('label', { hasText: 'Duration' })).toContainText('120s');

		// A session without parameters changes none, and still becomes the active one.
		await page.getByLabel('Genre').selectOption('rock');
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await withStillClock(page, async () => {
			await page.getByRole('button', { name: /^Bare/ }).click();
			await expect(page.getByTestId('session-message')).toHaveText('Loaded: Bare');
			await expect(message(page)).toHaveText('Session "Bare" loaded');
		});
		await expect(page.getByTestId('active-session')).toContainText('Bare');
		await expect(page.getByLabel('Genre')).toHaveValue('rock');
		await page.getByRole('button', { name: 'Detach session' }).click();
		await expect(page.getByTestId('active-session')).toHaveCount(0);
		await page.clock.runFor(3100);
		await expect(page.getByTestId('session-message')).toHaveCount(0);

		const lists = (await studioRequests(engine)).filter((r) => r.startsWith('GET /sessions'));
		expect(lists).toEqual(['GET /sessions?limit=20']);
	});

	test('saving: the dialog, the body with seed 0, the new entry first; a failure keeps the dialog', async ({
		page,
		engine
	}) => {
		await engine.setState({ sessions: [SAVED] });
		await openStudio(page, engine);
		await caption(page).fill('neon nights');
		await page.getByLabel('Seed').fill('0');
		await page.getByRole('button', { name: 'Save current session' }).click();
		const dialog = page.getByRole('dialog', { name: 'Save Session' });
		await expect(dialog).toContainText('Save your current studio parameters and staging state.');
		const save = dialog.getByRole('button', { name: 'Save Session' });
		await expect(save).toBeDisabled();
		await dialog.getByLabel('Session Name').fill('  Synthwave EP  ');
		await dialog.getByLabel('Description (optional)').fill('   ');
		await engine.fault({ method: 'POST', path: `${API}/sessions`, status: 500, body: 'db locked', times: 1 });
		await withStillClock(page, async () => {
			await save.click();
			await expect(page.getByTestId('session-message')).toHaveText('Failed to save session');
		});
		await expect(dialog.getByLabel('Session Name')).toHaveValue('  Synthwave EP  ');
		await withStillClock(page, async () => {
			await save.click();
			await expect(page.getByTestId('session-message')).toHaveText('Session saved');
		});
		await expect(dialog).toHaveCount(0);
		await expect(page.getByTestId('active-session')).toContainText('Synthwave EP');
		const bodies = await bodiesOf(engine, 'POST', '/sessions');
		expect(bodies[1]).toEqual({
			name: 'Synthwave EP',
			parameters: { duration: 60, instrumental: false, tags: 'neon nights', guidance_scale: 5, seed: 0 }
		});
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await expect(page.getByTestId('session-count')).toHaveText('2 saved');
		await expect(page.locator('.session-main').first()).toContainText('Synthwave EP');
		// The fields were emptied for the next save.
		await page.getByRole('button', { name: 'Close sessions panel' }).click();
		await page.getByRole('button', { name: 'Save current session' }).click();
		await expect(dialog.getByLabel('Session Name')).toHaveValue('');
	});

	test('deleting asks first; "no" sends nothing, "yes" deletes and detaches', DESKTOP_TOO, async ({ page, engine }) => {
		await engine.setState({ sessions: [SAVED] });
		await openStudio(page, engine);
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await page.getByRole('button', { name: /^Night Drive/ }).click();
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await page.getByRole('button', { name: /^Night Drive/ }).hover();
		await page.getByRole('button', { name: 'Delete session Night Drive' }).click();
		const question = page.getByRole('alertdialog');
		await expect(question).toContainText('Delete this session?');
		await question.getByRole('button', { name: 'Cancel' }).click();
		expect(await engine.requestsTo(`${API}/sessions/sess-9`, 'DELETE')).toHaveLength(0);
		await expect(page.getByTestId('session-count')).toHaveText('1 saved');

		await page.getByRole('button', { name: 'Delete session Night Drive' }).click();
		await withStillClock(page, async () => {
			await question.getByRole('button', { name: 'Delete' }).click();
			await expect(page.getByTestId('session-message')).toHaveText('Session deleted');
		});
		await expect(page.getByText('No saved sessions yet.')).toBeVisible();
		await expect(page.getByTestId('active-session')).toHaveCount(0);
		expect(await engine.requestsTo(`${API}/sessions/sess-9`, 'DELETE')).toHaveLength(1);
	});

	test('a failed delete keeps the entry; a failed list load shows the empty texts', async ({ page, engine }) => {
		const console = watchConsole(page);
		await engine.setState({ sessions: [SAVED] });
		await engine.fault({ method: 'DELETE', path: `${API}/sessions/sess-9`, status: 500, body: 'no' });
		await openStudio(page, engine);
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await page.getByRole('button', { name: /^Night Drive/ }).hover();
		await page.getByRole('button', { name: 'Delete session Night Drive' }).click();
		await withStillClock(page, async () => {
			await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
			await expect(page.getByTestId('session-message')).toHaveText('Failed to delete session');
		});
		await expect(page.getByTestId('session-count')).toHaveText('1 saved');

		await engine.fault({ method: 'GET', path: `${API}/sessions`, status: 500, body: 'down' });
		await page.keyboard.press('Escape');
		await page.getByRole('link', { name: 'Library (press 3)' }).click();
		// The Studio tab clicked before the Library has replaced it would keep the Studio shown.
		await expect(page).toHaveURL(/\/library$/);
		await page.getByRole('link', { name: 'Studio (press 2)' }).click();
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await expect(page.getByText('No saved sessions yet.')).toBeVisible();
		await expect(page.getByText('Save your current studio parameters to resume later.')).toBeVisible();
		expect(console).toHaveLength(1);
		expect(console[0]).toMatch(/^error: \[SessionPanel\] Failed to load sessions:/);
	});

	test('the drop-down: a click outside only closes it; Escape goes no further, the focus stays on Sessions', async ({
		page,
		engine
	}) => {
		await openStudio(page, engine);
		const sessions = page.getByRole('button', { name: 'Sessions', exact: true });
		const recent = page.getByText('Recent Sessions');
		await sessions.focus();
		await page.keyboard.press('Enter');
		await expect(recent).toBeVisible();
		// The closing layer covers the window: a click on Save lands on it, and only closes the drop-down.
		const viewport = page.viewportSize()!;
		expect(await page.getByRole('button', { name: 'Close sessions panel' }).boundingBox()).toEqual({ x: 0, y: 0, ...viewport });
		const save = (await page.getByRole('button', { name: 'Save current session' }).boundingBox())!;
		await page.mouse.click(save.x + save.width / 2, save.y + save.height / 2);
		await expect(recent).toHaveCount(0);
		await expect(page.getByRole('dialog', { name: 'Save Session' })).toHaveCount(0);

		await sessions.focus();
		await page.keyboard.press('Enter');
		await expect(recent).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(recent).toHaveCount(0);
		await expect(sessions).toHaveAttribute('aria-expanded', 'false');
		// The key press went no further: nothing took the focus away.
		await expect(sessions).toBeFocused();
	});

	test('Escape closes the save dialog first, then the drop-down', async ({ page, engine }) => {
		await openStudio(page, engine);
		await page.getByRole('button', { name: 'Sessions', exact: true }).click();
		await page.getByRole('button', { name: 'Save current session' }).focus();
		await page.keyboard.press('Enter');
		await expect(page.getByRole('dialog', { name: 'Save Session' })).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(page.getByRole('dialog', { name: 'Save Session' })).toHaveCount(0);
		await expect(page.getByText('Recent Sessions')).toBeVisible();
		await page.keyboard.press('Escape');
		await expect(page.getByText('Recent Sessions')).toHaveCount(0);
	});
});
