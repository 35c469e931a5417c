import { test as base, expect, type Page } from '@playwright/test';
import { startEngines, uiDir, type Engines } from './engines';

export interface LoggedRequest {
	method: string;
	path: string;
	query: string;
	headers: Record<string, string>;
	body: string;
	/** The fault the engine answered the request with. */
	fault?: Record<string, unknown>;
}

/** The fake engine's control API. */
export class Engine {
	constructor(readonly url: string) {}

	private async control(method: string, name: string, body?: unknown) {
		const res = await fetch(`${this.url}/__control/${name}`, {
			method,
			headers: { 'Content-Type': 'application/json' },
			body: body === undefined ? undefined : JSON.stringify(body)
		});
		if (!res.ok) throw new Error(`control ${name}: ${res.status} ${await res.text()}`);
		return res.json();
	}

	reset = () => this.control('POST', 'reset');
	fault = (fault: Record<string, unknown>) => this.control('POST', 'fault', fault);
	setState = (changes: Record<string, unknown>) => this.control('POST', 'state', changes);
	state = () => this.control('GET', 'state') as Promise<Record<string, unknown>>;
	scriptChat = (script: Record<string, unknown>) => this.control('POST', 'chat', script);
	scriptJobs = (script: Record<string, unknown>) => this.control('POST', 'jobs', script);
	requests = () => this.control('GET', 'requests') as Promise<LoggedRequest[]>;
	clearRequests = () => this.control('DELETE', 'requests');
	/** Lets a stream, job or request held at the hold `name` go on. */
	release = (name: string) => this.control('POST', 'release', { hold: name });

	/** Waits until a stream, job or request has come to the hold `name` (and waits there). */
	async reached(name: string) {
		await expect
			.poll(async () => ((await this.control('GET', 'holds')) as Record<string, { reached: boolean }>)[name]?.reached ?? false, {
				message: `nothing reached the hold ${name}`
			})
			.toBe(true);
	}

	/** The logged requests of one method and path (preflights left out unless asked for). */
	async requestsTo(path: string, method = 'GET') {
		return (await this.requests()).filter((r) => r.path === path && r.method === method);
	}
}

export type Branch = 'browser' | 'desktop';

export interface HostCall {
	command: string;
	args: Record<string, unknown>;
}

/**
 * A stand-in for the desktop shell's bridge: answers the host commands the interface uses,
 * checking the engine over HTTP like the host does, and records every call.
 */
function installBridge(backendUrlAtStart: string) {
	const w = window as unknown as Record<string, unknown>;
	const calls: { command: string; args: Record<string, unknown> }[] = [];
	let backendUrl = backendUrlAtStart;
	w.__PLOVEX_CALLS__ = calls;

	// Faults and holds that a test sets for the next call of a command (see failHostCommand,
	// holdHostCommand).
	const faults: Record<string, string> = {};
	const holds: Record<string, { released: Promise<void>; release: () => void; taken?: boolean }> = {};
	w.__PLOVEX_FAULTS__ = faults;
	w.__PLOVEX_HOLD__ = (command: string) => {
		let release = () => {};
		const released = new Promise<void>((r) => (release = r));
		holds[command] = { released, release };
	};
	w.__PLOVEX_RELEASE__ = (command: string) => {
		holds[command]?.release();
		delete holds[command];
	};

	// The publishing registry outlives the page, as the host process does: it is kept in
	// session storage, so a reload finds it again.
	type Server = { id: string; name: string; url: string; bridgeKey: string; keycloakId: string; isDefault: boolean; healthy: boolean };
	const REGISTRY = '__plovex_stub_publish_servers__';
	const servers = (): Server[] => JSON.parse(sessionStorage.getItem(REGISTRY) ?? '[]');
	const save = (list: Server[]) => sessionStorage.setItem(REGISTRY, JSON.stringify(list));

	// The channel's reading of a required text argument, with the host's error texts.
	const kind = (v: unknown) =>
		v === null ? 'null'
		: Array.isArray(v) ? 'sequence'
		: typeof v === 'object' ? 'map'
		: typeof v === 'number' ? (Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``)
		: `${typeof v} \`${String(v)}\``;
	const text = (command: string, args: Record<string, unknown>, key: string): string => {
		const value = args[key];
		const fail = (reason: string) => new Error(`invalid args \`${key}\` for command \`${command}\`: ${reason}`);
		if (value === undefined) throw fail(`command ${command} missing required key ${key}`);
		if (typeof value !== 'string') throw fail(`invalid type: ${kind(value)}, expected a string`);
		return value;
	};

	const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
		get_backend_url: () => backendUrl,
		set_backend_url: (args) => {
			const url = String(args.url ?? '');
			if (!/^https?:\/\//.test(url)) throw new Error('URL must start with http:// or https://');
			backendUrl = url.replace(/\/+$/, '');
			return null;
		},
		get_backend_status: async () => {
			try {
				const res = await fetch(`${backendUrl}/api/v1/studio/health`, { signal: AbortSignal.timeout(5000) });
				if (!res.ok) return { code: res.status, status: 'error', url: backendUrl };
				const server = await res.json().catch(() => ({}));
				return { server, status: 'connected', url: backendUrl };
			} catch (err) {
				return { error: String((err as Error).message ?? err), status: 'disconnected', url: backendUrl };
			}
		},
		list_publish_servers: () => servers(),
		add_publish_server: (args) => {
			const command = 'add_publish_server';
			const [name, url, bridgeKey, keycloakId] = ['name', 'url', 'bridgeKey', 'keycloakId'].map((k) => text(command, args, k));
			const list = servers();
			// "server-" and the clock's milliseconds, moved on to the next free one.
			let ms = Date.now();
			while (list.some((s) => s.id === `server-${ms}`)) ms++;
			const entry = { id: `server-${ms}`, name: name!, url: url!, bridgeKey: bridgeKey!, keycloakId: keycloakId!, isDefault: list.length === 0, healthy: true };
			save([...list, entry]);
			return entry;
		},
		remove_publish_server: (args) => {
			const id = text('remove_publish_server', args, 'serverId');
			const list = servers();
			const rest = list.filter((s) => s.id !== id);
			if (rest.length === list.length) throw new Error(`Server not found: ${id}`);
			if (rest.length > 0 && !rest.some((s) => s.isDefault)) rest[0]!.isDefault = true;
			save(rest);
			return null;
		}
	};
	w.__PLOVEX__ = {
		async invoke(command: string, args: Record<string, unknown> = {}) {
			calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
			const hold = holds[command];
			if (hold && !hold.taken) {
				hold.taken = true;
				await hold.released;
			}
			const fault = faults[command];
			if (fault !== undefined) {
				delete faults[command];
				throw new Error(fault);
			}
			const handler = handlers[command];
			if (!handler) throw new Error(`Command ${command} not found`);
			// Answers travel as JSON: the page never shares an object with the host.
			const answer = await handler(args);
			return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
		}
	};
}

export const test = base.extend<
	{ branch: Branch; engine: Engine; chatServer: Engine; uiUrl: string; hostEngineUrl: string | undefined },
	{ engines: Engines }
>({
	// Each worker has its own fake engines, so workers run side by side without sharing state.
	engines: [
		async ({}, use) => {
			const engines = await startEngines(uiDir());
			await use(engines);
			await engines.stop();
		},
		{ scope: 'worker' }
	],
	// The engine URL the (stub) host holds at start; by default the test engine's.
	hostEngineUrl: [undefined, { option: true }],
	branch: async ({}, use, testInfo) => {
		await use(testInfo.project.name === 'desktop' ? 'desktop' : 'browser');
	},
	uiUrl: async ({ engines }, use) => {
		await use(engines.ui);
	},
	baseURL: async ({ engines }, use) => {
		await use(engines.ui);
	},
	engine: async ({ branch, engines }, use) => {
		const engine = new Engine(branch === 'desktop' ? engines.engine : engines.ui);
		await engine.reset();
		await use(engine);
	},
	// The stand-in for the local chat-model server.
	chatServer: async ({ engines }, use) => {
		await use(new Engine(engines.chatModels));
	},
	page: async ({ page, branch, engine, hostEngineUrl }, use) => {
		if (branch === 'desktop') await page.addInitScript(installBridge, hostEngineUrl ?? engine.url);
		await use(page);
	}
});

export { expect };

/** Marks a journey of a file of `browserBranchPage()` that runs in the desktop project too. */
export const DESKTOP_TOO = { tag: '@desktop-too' };

/**
 * For a page that works the same in both branches save where it reaches the engine (in the
 * desktop window on the engine's own origin, at the address the host gives): the calling
 * file's journeys run in the browser project, and those marked DESKTOP_TOO, which cover the
 * page's ways of reaching the engine, in the desktop project too. Call at the top of the file,
 * before any other hook.
 */
export function browserBranchPage() {
	test.beforeEach(({ branch }, testInfo) => {
		test.skip(branch === 'desktop' && !testInfo.tags.includes(DESKTOP_TOO.tag), 'the same page in the browser project');
	});
}

/** A generation server as the engine lists it: healthy, the default. */
export const GPU_SERVER = {
	id: 'srv-a',
	name: 'Studio GPU',
	url: 'http://192.168.1.20:8000',
	api_key: '',
	max_concurrent: 2,
	priority: 1,
	enabled: true,
	is_default: true,
	is_preset: false,
	health_status: 'healthy',
	last_error: '',
	capabilities: ['text2music'],
	active_jobs: 0
};

/** Marks first-run set-up as done before any page script runs. */
export async function completeSetup(page: Page, extra: Record<string, string> = {}) {
	await page.addInitScript((entries) => {
		for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
	}, { plovex_setup_complete: 'true', ...extra });
}

/** The host commands the page called in this page load (desktop branch). */
export function hostCalls(page: Page): Promise<HostCall[]> {
	return page.evaluate(() => (window as unknown as { __PLOVEX_CALLS__?: HostCall[] }).__PLOVEX_CALLS__ ?? []);
}

/** The next call of a host command fails with `text` (desktop branch). */
export async function failHostCommand(page: Page, command: string, text: string) {
	await page.evaluate(([c, t]) => ((window as unknown as { __PLOVEX_FAULTS__: Record<string, string> }).__PLOVEX_FAULTS__[c!] = t!), [command, text]);
}

/** Holds the next call of a host command until the returned function releases it (desktop branch). */
export async function holdHostCommand(page: Page, command: string): Promise<() => Promise<void>> {
	await page.evaluate((c) => (window as unknown as { __PLOVEX_HOLD__: (c: string) => void }).__PLOVEX_HOLD__(c), command);
	return () => page.evaluate((c) => (window as unknown as { __PLOVEX_RELEASE__: (c: string) => void }).__PLOVEX_RELEASE__(c), command);
}

/**
 * Every test of the calling file expects no console error or warning. Call it at the top of
 * a spec file.
 */
export function expectCleanConsole() {
	let lines: string[] = [];
	test.beforeEach(({ page }) => {
		lines = [];
		page.on('console', (msg) => {
			if (msg.type() === 'error' || msg.type() === 'warning') lines.push(`${msg.type()}: ${msg.text()}`);
		});
	});
	test.afterEach(() => {
		expect(lines).toEqual([]);
	});
}

/**
 * Stops the page's clock at `time` (an ISO string): from then on it moves only by the test's
 * runFor. The clock is installed running a second before `time` and paused a second on from
 * wherever it stands then, however long a loaded machine took in between (pausing at a fixed
 * time could be in the past by then), and its date is set to `time`; the timers due meanwhile
 * have fired, as with a pause at `time`.
 */
export async function stopClockAt(page: Page, time: string) {
	await page.clock.install({ time: new Date(Date.parse(time) - 1000) });
	await pauseClock(page);
	await page.clock.setSystemTime(new Date(time));
}

/**
 * Stops the page's clock a moment after where it stands: from then on its timers fire only at
 * the test's runFor. The moment is read from the page, and a slow machine can let the running
 * clock pass it before the pause arrives; that pause fails with the clock already stopped, so
 * the next one, a moment after the stopped clock, holds.
 */
export async function pauseClock(page: Page) {
	for (let attempt = 1; ; attempt++) {
		try {
			await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
			return;
		} catch (error) {
			if (attempt === 3 || !String(error).includes('Cannot fast-forward to the past')) throw error;
		}
	}
}

/**
 * Runs `steps` (an action and the look at the message it shows) with the page's clock stopped,
 * then lets the clock run on: a message that lasts a few seconds is still there when the test
 * looks, however long a loaded machine took over the action. Timers, frames and transitions
 * wait meanwhile, so `steps` should not wait for them. Install the page's clock
 * (`page.clock.install()`) before the page opens.
 */
export async function withStillClock(page: Page, steps: () => Promise<void>) {
	await pauseClock(page);
	await steps();
	await page.clock.resume();
}

/**
 * Counts the page's requests to URLs containing `part` as the page starts them, before any
 * reaches the engine: right after a page clock's runFor, every request its timers started is
 * in the count. Call before the page loads; read the count with the returned function.
 */
export async function countStartedRequests(page: Page, part: string): Promise<() => Promise<number>> {
	await page.addInitScript((p) => {
		const w = window as unknown as { __startedRequests: number };
		w.__startedRequests = 0;
		const fetch = window.fetch;
		window.fetch = (input, init) => {
			if (String(input instanceof Request ? input.url : input).includes(p)) w.__startedRequests++;
			return fetch.call(window, input, init);
		};
	}, part);
	return () => page.evaluate(() => (window as unknown as { __startedRequests: number }).__startedRequests);
}

/**
 * Counts the elements matching `selector` that the page shows, each as it is added, however
 * briefly it stays: for a check that something never showed. Call before the page loads; read
 * the count with the returned function.
 */
export async function countAppearances(page: Page, selector: string): Promise<() => Promise<number>> {
	await page.addInitScript((sel) => {
		const w = window as unknown as { __appearances: number };
		w.__appearances = 0;
		new MutationObserver((records) => {
			for (const record of records) {
				for (const node of record.addedNodes) {
					if (node instanceof Element) w.__appearances += (node.matches(sel) ? 1 : 0) + node.querySelectorAll(sel).length;
				}
			}
		}).observe(document, { childList: true, subtree: true });
	}, selector);
	return () => page.evaluate(() => (window as unknown as { __appearances: number }).__appearances);
}

/** Opens a framed page and waits until the interface has started on it. */
export async function openPage(page: Page, path: string) {
	await page.goto(path);
	await expect(page.getByRole('navigation', { name: 'Main navigation' })).toBeVisible();
}
