// Saving bytes the page holds as a file of the user's. The page hands the web view a link
// to an object address with a download name; a browser saves it its own way, and the desktop
// window saves it in the download directory and tells the page how the save ended.

import { findBridge } from '$lib/api/hostBridge';

/** The shell's event that reports how a download ended. */
export const DOWNLOAD_EVENT = 'shell:download';

interface DownloadOutcome {
	url?: string;
	status?: 'finished' | 'failed';
	path?: string;
	error?: string;
}

function clickDownloadLink(url: string, name: string) {
	const link = document.createElement('a');
	link.href = url;
	link.download = name;
	link.style.display = 'none';
	document.body.appendChild(link);
	link.click();
	link.remove();
}

/**
 * Saves `data` under the file name `name`. In the desktop window it settles only when the
 * shell has written the file, and fails with the shell's reason when the save failed.
 */
export async function saveFile(data: Blob, name: string): Promise<void> {
	const url = URL.createObjectURL(data);
	const bridge = findBridge();
	if (!bridge?.listen) {
		try {
			clickDownloadLink(url, name);
		} finally {
			// The browser has taken the address when the click returns.
			setTimeout(() => URL.revokeObjectURL(url), 0);
		}
		return;
	}
	let settle!: { resolve: () => void; reject: (err: Error) => void };
	const ended = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
	const stop = await bridge.listen(DOWNLOAD_EVENT, (message) => {
		const outcome = (message?.payload ?? {}) as DownloadOutcome;
		if (outcome.url !== url) return;
		if (outcome.status === 'finished') settle.resolve();
		else settle.reject(new Error(outcome.error || 'Download failed'));
	});
	try {
		clickDownloadLink(url, name);
		await ended;
	} finally {
		// The web view reads the object while it saves, so it is released only afterwards.
		URL.revokeObjectURL(url);
		void stop().catch(() => {});
	}
}

/**
 * Fetches a file from the engine (credentials included, in both branches) and saves it as
 * `name`. An answer outside 2xx fails with "Download failed".
 */
export async function downloadFile(url: string, name: string): Promise<void> {
	const res = await fetch(url, { credentials: 'include' });
	if (!res.ok) throw new Error('Download failed');
	const bytes = await res.arrayBuffer();
	await saveFile(new Blob([bytes]), name);
}
