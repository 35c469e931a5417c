// The navigation bar's tabs and the global keyboard shortcuts, as plain rules.

export type TabIcon = 'chat' | 'studio' | 'library' | 'publish' | 'settings' | 'help';

export interface NavTab {
	label: string;
	route: string;
	icon: TabIcon;
}

/** The tabs in order; a tab's position (1-6) is also its digit shortcut. */
export const NAV_TABS: readonly NavTab[] = [
	{ label: 'Chat', route: '/chat', icon: 'chat' },
	{ label: 'Studio', route: '/studio', icon: 'studio' },
	{ label: 'Library', route: '/library', icon: 'library' },
	{ label: 'Publish', route: '/publish', icon: 'publish' },
	{ label: 'Settings', route: '/settings', icon: 'settings' },
	{ label: 'Help', route: '/help', icon: 'help' }
];

export const isTabActive = (tab: NavTab, path: string): boolean => path.startsWith(tab.route);

export const isSetupPath = (path: string): boolean => path.startsWith('/setup');

/** Whether a key event's target is a place where the user types. */
export function isTyping(target: EventTarget | null): boolean {
	if (!target || typeof (target as Element).tagName !== 'string') return false;
	const el = target as HTMLElement;
	return ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) || el.isContentEditable === true;
}

export type ShortcutAction = { kind: 'toggle-playback' } | { kind: 'navigate'; path: string } | { kind: 'escape' };

type KeyLike = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'target'>;

/** The action of a key press, or null when the key is not a shortcut here. */
export function shortcutFor(event: KeyLike): ShortcutAction | null {
	const typing = isTyping(event.target);
	const command = event.ctrlKey || event.metaKey;
	if (event.key === ' ' && !typing) return { kind: 'toggle-playback' };
	if (command && (event.key === 'n' || event.key === 'g')) return { kind: 'navigate', path: '/studio' };
	if (command && event.shiftKey && event.key === 'H') return { kind: 'navigate', path: '/help' };
	const digit = parseInt(event.key, 10);
	if (!typing && !command && !event.altKey && !event.shiftKey && digit >= 1 && digit <= NAV_TABS.length) {
		return { kind: 'navigate', path: NAV_TABS[digit - 1]!.route };
	}
	if (event.key === 'Escape') return { kind: 'escape' };
	return null;
}

/** The document event that asks the page to close its topmost dialog. */
export const ESCAPE_EVENT = 'plovex:escape';
