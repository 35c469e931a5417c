// The wrapper of the desktop window's script bridge. The window shell injects
// `window.__PLOVEX__` before the page's own scripts; its invoke operation sends one named
// command with an object of arguments and settles with the reply or the host's error text.

export interface PlovexBridge {
	invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
	/** Listens for an event of the shell; resolves to the function that stops listening. */
	listen?(event: string, fn: (message: { event: string; payload: unknown }) => void): Promise<() => Promise<unknown>>;
}

declare global {
	interface Window {
		__PLOVEX__?: PlovexBridge;
	}
}

/** The injected bridge, or nothing outside the desktop window. */
export function findBridge(): PlovexBridge | undefined {
	const candidate = typeof window === 'undefined' ? undefined : window.__PLOVEX__;
	return candidate && typeof candidate.invoke === 'function' ? candidate : undefined;
}

export async function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
	const bridge = findBridge();
	if (!bridge) throw new Error('The desktop bridge is not available');
	try {
		return await bridge.invoke(command, args);
	} catch (err) {
		// The host answers an error text; keep it exactly as the message.
		if (err instanceof Error) throw err;
		throw new Error(typeof err === 'string' ? err : String(err));
	}
}
