// The Publish page's tabs, its quick-add presets, the rules of its add form and tab bar, and the
// click listener its frame and sections bind.

import type { ListenDescriptor } from '$lib/actions/listen';

export type PublishTabId = 'publish' | 'catalogue' | 'dashboard' | 'artists' | 'servers';

export interface PublishTab {
	id: PublishTabId;
	label: string;
}

/** The tabs in display order; the first is active when the page opens. */
export const PUBLISH_TABS: readonly PublishTab[] = [
	{ id: 'publish', label: 'Publish' },
	{ id: 'catalogue', label: 'Catalogue' },
	{ id: 'dashboard', label: 'Dashboard' },
	{ id: 'artists', label: 'Artist Profiles' },
	{ id: 'servers', label: 'Servers' }
];

export interface PublishPreset {
	name: string;
	url: string;
	description: string;
}

/** Quick-add presets: each `url` is a server root; the client adds "/api" and the path. */
export const PUBLISH_PRESETS: readonly PublishPreset[] = [
	{ name: 'plovex.ai', url: 'https://api.plovex.ai', description: 'Official Plovex publishing platform' },
	{ name: 'ACE Music', url: 'https://api.acemusic.ai', description: 'ACE Music publishing platform (acemusic.ai)' }
];

export const URL_PLACEHOLDER = 'https://api.example.com';

export const REQUIRED_TEXT = 'Name and URL are required';

/** The add form's check: name and URL must not be empty (spaces count as filled). */
export function addFormError(name: string, url: string): string | null {
	return name === '' || url === '' ? REQUIRED_TEXT : null;
}

/** The tab a key moves to from `current` (Left, Right wrap around; Home, End), or null. */
export function tabForKey(key: string, current: PublishTabId): PublishTabId | null {
	const i = PUBLISH_TABS.findIndex((t) => t.id === current);
	const n = PUBLISH_TABS.length;
	const to: Record<string, number> = { ArrowLeft: (i - 1 + n) % n, ArrowRight: (i + 1) % n, Home: 0, End: n - 1 };
	return key in to ? PUBLISH_TABS[to[key]!]!.id : null;
}

/** A click listener for `use:listenAction`. */
export const click = (handler: () => void): ListenDescriptor => ({ type: 'click', handler });
