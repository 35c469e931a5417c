// Addresses the settings page links to, and the colours its dots, pills and option cards take.

import type { ListenDescriptor } from '$lib/actions/listen';
import type { DotColour, PillColour } from './settingsView';

/** The cloud generation service: its web site, and the page where a user gets an API key. */
export const CLOUD_SITE = 'https://acemusic.ai';
export const CLOUD_API_KEY_PAGE = 'https://acemusic.ai/api-keys';
/** The product's web site (Help & About) and the maker's (production sharing). */
export const PRODUCT_SITE = { url: 'https://corvenholt.ai/plovex', label: 'Plovex website' };
export const MAKER_SITE = { url: 'https://corvenholt.ai', label: 'corvenholt.ai' };

export { APP_VERSION } from '$lib/version';

export const DOT_CLASS: Record<DotColour, string> = {
	green: 'bg-emerald-400',
	red: 'bg-red-400',
	amber: 'bg-amber-400',
	grey: 'bg-slate-500'
};

export const PILL_CLASS: Record<PillColour, string> = {
	green: 'bg-emerald-500/15 text-emerald-300',
	amber: 'bg-amber-500/15 text-amber-300',
	blue: 'bg-sky-500/15 text-sky-300',
	red: 'bg-red-500/15 text-red-300'
};

/** The border tint of the selected generation backend, by its family. */
export const BACKEND_TINT = {
	local: 'border-plove-purple/60 bg-plove-purple/10',
	cloud: 'border-sky-400/60 bg-sky-500/10',
	server: 'border-emerald-400/60 bg-emerald-500/10',
	auto: 'border-amber-400/60 bg-amber-500/10'
} as const;

/** A listener for `use:listenAction`. */
export const on = (type: string, handler: (event: Event) => void): ListenDescriptor => ({ type, handler });
