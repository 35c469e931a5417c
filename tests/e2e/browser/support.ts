import { test as base, expect, type Page } from '@playwright/test';

export interface LoggedRequest {
	method: string;
	path: string;
	query: string;
	headers: Record<string, string>;
	body: string;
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
	const servers: Record<string, unknown>[] = [];
	w.__PLOVEX_CALLS__ = calls;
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
		list_publish_servers: () => servers,
		add_publish_server: (args) => {
			const entry = {
				id: `server-${Date.now()}`,
				name: args.name,
				url: args.url,
				bridgeKey: args.bridgeKey,
				keycloakId: args.keycloakId,
				isDefault: servers.length === 0,
				healthy: true
			};
			servers.push(entry);
			return entry;
		},
		remove_publish_server: (args) => {
			const i = servers.findIndex((s) => s.id === args.serverId);
			if (i < 0) throw new Error(`Server not found: ${String(args.serverId)}`);
			servers.splice(i, 1);
			return null;
		}
	};
	w.__PLOVEX__ = {
		async invoke(command: string, args: Record<string, unknown> = {}) {
			calls.push({ command, args });
			const handler = handlers[command];
			if (!handler) throw new Error(`Command ${command} not found`);
			return handler(args);
		}
	};
}

export const test = base.extend<{ branch: Branch; engine: Engine; uiUrl: string; hostEngineUrl: string | undefined }>({
	// The engine URL the (stub) host holds at start; by default the test engine's.
	hostEngineUrl: [undefined, { option: true }],
	branch: async ({}, use, testInfo) => {
		await use(testInfo.project.name === 'desktop' ? 'desktop' : 'browser');
	},
	uiUrl: async ({}, use) => {
		await use(process.env.PLOVEX_E2E_UI_URL!);
	},
	baseURL: async ({}, use) => {
		await use(process.env.PLOVEX_E2E_UI_URL!);
	},
	engine: async ({ branch }, use) => {
		const engine = new Engine(branch === 'desktop' ? process.env.PLOVEX_E2E_ENGINE_URL! : process.env.PLOVEX_E2E_UI_URL!);
		await engine.reset();
		await use(engine);
	},
	page: async ({ page, branch, engine, hostEngineUrl }, use) => {
		if (branch === 'desktop') await page.addInitScript(installBridge, hostEngineUrl ?? engine.url);
		await use(page);
	}
});

export { expect };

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

/** Opens a framed page and waits until the interface has started on it. */
export async function openPage(page: Page, path: string) {
	await page.goto(path);
	await expect(page.getByRole('navigation', { name: 'Main navigation' })).toBeVisible();
}
