import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DOWNLOAD_EVENT, saveFile } from './download';

type Listener = (message: { event: string; payload: unknown }) => void;

let listeners: Map<string, Listener>;
let clicked: { href: string; download: string }[];
let revoked: string[];
let made = 0;

beforeEach(() => {
	listeners = new Map();
	clicked = [];
	revoked = [];
	vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:test/${++made}`);
	vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
	vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
		clicked.push({ href: this.href, download: this.download });
	});
});

afterEach(() => {
	vi.restoreAllMocks();
	delete (window as { __PLOVEX__?: unknown }).__PLOVEX__;
});

/** A bridge like the desktop window's, whose shell reports downloads as `outcome` says. */
function desktopBridge() {
	(window as { __PLOVEX__?: unknown }).__PLOVEX__ = {
		invoke: async () => null,
		listen: async (event: string, fn: Listener) => {
			listeners.set(event, fn);
			return async () => void listeners.delete(event);
		}
	};
}

const report = (payload: unknown) => listeners.get(DOWNLOAD_EVENT)?.({ event: DOWNLOAD_EVENT, payload });

describe('saveFile in the desktop window', () => {
	it('settles only when the shell reports this download saved, then lets go of the address', async () => {
		desktopBridge();
		let settled = false;
		const saving = saveFile(new Blob(['x']), 'Song.mp3').then(() => (settled = true));
		await vi.waitFor(() => expect(clicked).toHaveLength(1));
		const url = `blob:test/${made}`;
		expect(clicked[0]).toMatchObject({ href: url, download: 'Song.mp3' });
		report({ url: 'blob:test/other', status: 'finished', path: '/x' });
		await Promise.resolve();
		expect(settled).toBe(false);
		expect(revoked).toEqual([]);
		report({ url, status: 'finished', path: '/home/u/Downloads/Song.mp3' });
		await saving;
		expect(revoked).toEqual([url]);
		expect(listeners.size).toBe(0);
	});

	it.each([
		[{ status: 'failed', error: 'cannot save in the download directory /d' }, 'cannot save in the download directory /d'],
		[{ status: 'failed' }, 'Download failed']
	])('fails with the shell\u2019s reason: %j', async (outcome, message) => {
		desktopBridge();
		const saving = saveFile(new Blob(['x']), 'a.wav');
		await vi.waitFor(() => expect(clicked).toHaveLength(1));
		report({ url: `blob:test/${made}`, ...outcome });
		await expect(saving).rejects.toThrow(message);
		expect(revoked).toEqual([`blob:test/${made}`]);
	});
});

describe('saveFile in a browser', () => {
	it('clicks the link at once and settles', async () => {
		await saveFile(new Blob(['x']), 'b.flac');
		expect(clicked).toEqual([{ href: `blob:test/${made}`, download: 'b.flac' }]);
		expect(document.querySelector('a[download]')).toBeNull();
	});
});
