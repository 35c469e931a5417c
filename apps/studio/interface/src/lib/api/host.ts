// The desktop host, reached through the window shell's script bridge. Outside the desktop
// window there is no host, and every command fails at once.

import type { BackendStatus } from './types';

/** True inside the desktop window: the shell has injected its script bridge. */
export const isDesktop: boolean = typeof window !== 'undefined' && window.__PLOVEX__ != null;

type BridgeModule = typeof import('./hostBridge');
let bridgeModule: Promise<BridgeModule> | null = null;

/** Calls a command of the desktop host; fails with the host's error text. */
export async function invokeHost<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
	if (!isDesktop) throw new Error(`Host command ${command} is only available in the desktop window`);
	bridgeModule ??= import('./hostBridge');
	const bridge = await bridgeModule;
	return (await bridge.invoke(command, args ?? {})) as T;
}

/** The commands of the host that the engine client uses. */
export interface HostCommands {
	/** The engine URL the host probes. */
	getBackendUrl(): Promise<unknown>;
	/** Points the host's probes at another engine. */
	setBackendUrl(url: string): Promise<unknown>;
	/** The engine's health as the host sees it. */
	getBackendStatus(): Promise<Partial<BackendStatus> & Record<string, unknown>>;
}

export const hostCommands: HostCommands = {
	getBackendUrl: () => invokeHost<unknown>('get_backend_url'),
	setBackendUrl: (url) => invokeHost('set_backend_url', { url }),
	getBackendStatus: () => invokeHost('get_backend_status')
};
