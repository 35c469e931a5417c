// How the conversation list is shown: titles, counts, relative times and the two groups.

import type { DeepReadonly } from '$lib/stores/store';
import type { Conversation } from '$lib/api/backendClient';

type Conv = DeepReadonly<Conversation>;

/** A conversation's title as shown and searched. */
export const titleOf = (c: Conv): string => c.title || 'Untitled';

/** "1 msg", "3 msgs" (a sidebar row). */
export const rowCount = (n: number): string => `${n} msg${n === 1 ? '' : 's'}`;

/** "1 message", "3 messages" (the header), or nothing for an empty conversation. */
export const headerCount = (n: number | undefined): string =>
	n !== undefined && n > 0 ? `${n} message${n === 1 ? '' : 's'}` : '';

/** The entries the sidebar shows, filtered by title and split into pinned and recent. */
export function sidebarGroups<C extends Conv>(conversations: readonly C[], search: string) {
	const needle = search.toLowerCase();
	const shown = search.trim() === '' ? conversations : conversations.filter((c) => titleOf(c).toLowerCase().includes(needle));
	return {
		pinned: shown.filter((c) => c.pinned),
		recent: shown.filter((c) => !c.pinned),
		empty: shown.length === 0
	};
}

/** "just now", "5m ago", "3h ago", "2d ago", else the short month and day. */
export function formatRelativeTime(time: string | undefined | null, now: Date = new Date()): string {
	if (!time) return '';
	const date = new Date(time);
	if (Number.isNaN(date.getTime())) return '';
	const minutes = Math.floor((now.getTime() - date.getTime()) / 60_000);
	if (minutes < 1) return 'just now';
	if (minutes < 60) return `${minutes}m ago`;
	const hours = Math.floor(minutes / 60);
	if (hours < 24) return `${hours}h ago`;
	const days = Math.floor(hours / 24);
	if (days < 7) return `${days}d ago`;
	return date.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}
