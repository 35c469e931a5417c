// The help centre's built-in topics, the texts its search looks through, and the rule that
// picks the topic shown for a search.

export type HelpTopicId = 'getting-started' | 'features' | 'shortcuts' | 'troubleshooting' | 'about';

export interface HelpTopic {
	id: HelpTopicId;
	title: string;
	keywords: readonly string[];
}

/** The topics, in display order. */
export const HELP_TOPICS: readonly HelpTopic[] = [
	{
		id: 'getting-started',
		title: 'Getting Started',
		keywords: ['setup', 'first', 'welcome', 'install', 'start', 'begin']
	},
	{
		id: 'features',
		title: 'Features',
		keywords: ['generation', 'chat', 'library', 'export', 'modes', 'cover', 'playback']
	},
	{
		id: 'shortcuts',
		title: 'Keyboard Shortcuts',
		keywords: ['keyboard', 'hotkey', 'shortcut', 'key', 'command', 'space', 'ctrl']
	},
	{
		id: 'troubleshooting',
		title: 'Troubleshooting',
		keywords: ['error', 'fix', 'problem', 'slow', 'fail', 'crash', 'connection', 'gpu']
	},
	{
		id: 'about',
		title: 'About',
		keywords: ['version', 'credits', 'tech', 'stack', 'contact']
	}
];

export const DEFAULT_TOPIC: HelpTopicId = 'getting-started';

/** The product's documentation web site, named in the Troubleshooting topic. */
export const DOCS_URL = 'https://docs.plovex.ai';

export interface TechCard {
	role: string;
	/** The technologies the card names; the About topic's search text lists them too. */
	technologies: readonly string[];
	text: string;
}

/** The About topic's technology cards. */
export const TECH_STACK: readonly TechCard[] = [
	{
		role: 'Frontend',
		technologies: ['SvelteKit', 'Svelte 5', 'TypeScript', 'Tailwind CSS'],
		text: 'The interface runs inside the desktop shell\u2019s web view, or in any browser.'
	},
	{
		role: 'Backend',
		technologies: ['Python', 'Uvicorn'],
		text: 'The Python server: chat with the language model, music generation with ACE-Step 1.5, the library, sessions and audio processing.'
	},
	{
		role: 'Desktop Shell',
		technologies: ['GTK', 'WebKitGTK', 'C++'],
		text: 'The native window, file access and the bridge between the interface and the engine.'
	},
	{
		role: 'Music Generation',
		technologies: ['ACE-Step 1.5'],
		text: 'Text-to-music, cover and style transfer, continuation and stem extraction run locally on a GPU or through a cloud service. Repaint, stem building and auto-complete need a remote generation server or ACE Music Cloud, and are dimmed in the Studio when only local generation is configured.'
	}
];

const ABOUT_SEARCH_TEXT = [
	'Plovex Music Studio',
	'Linux',
	...TECH_STACK.flatMap((card) => card.technologies),
	'ACE-Step 1.5',
	'Music generation',
	'AI producer',
	'Version',
	'Generation modes',
	'Remote server'
].join('. ');

/** Key phrases of each topic, searched beside its title and keywords. */
export const HELP_SEARCH_TEXT: Readonly<Record<HelpTopicId, string>> = {
	'getting-started':
		'Welcome to Plovex Music Studio. Create AI music. Chat with Plove. Studio page. Library. Generate tracks. ACE-Step. Cover mode. Continuation. LLM providers. Ollama. First track. Quick start guide. Parameters. Variants.',
	features:
		'Text-to-music generation. Cover generation. Continuation. Repaint. Extract stems. Stem Builder Lego. Auto-complete intelligent fill. Chat assistant. Multi-agent. Engineer. Parameter extraction. Caption enhancement. Waveform visualization. Audio export. MP3 WAV FLAC M4A. Library management. Rating. Tags. Batch operations. Stem separation. Publishing. Session management. Artwork generation. LRC synced lyrics. Credits.',
	shortcuts:
		'Space play pause. Ctrl N new song. Ctrl G generate. 1 2 3 4 5 tabs. Escape close. Enter send message. Shift Enter new line. Ctrl Shift H help.',
	troubleshooting:
		'Backend connection failed. GPU not detected. Generation stuck. Model loading. Out of memory. VRAM. ACE-Step. Ollama not running. Audio playback. Export failed. Slow generation.',
	about: ABOUT_SEARCH_TEXT
};

export interface Shortcut {
	key: string;
	meaning: string;
}

export interface ShortcutGroup {
	group: string;
	shortcuts: readonly Shortcut[];
}

/** The Keyboard Shortcuts topic's table, group by group. */
export const SHORTCUT_GROUPS: readonly ShortcutGroup[] = [
	{
		group: 'Navigation',
		shortcuts: [
			{ key: '1', meaning: 'Chat tab' },
			{ key: '2', meaning: 'Studio tab' },
			{ key: '3', meaning: 'Library tab' },
			{ key: '4', meaning: 'Publish tab' },
			{ key: '5', meaning: 'Settings tab' },
			{ key: '6', meaning: 'Help tab' }
		]
	},
	{ group: 'Playback', shortcuts: [{ key: 'Space', meaning: 'Play / Pause' }] },
	{
		group: 'Studio',
		shortcuts: [
			{ key: 'Ctrl + N', meaning: 'New song (navigate to Studio)' },
			{ key: 'Ctrl + G', meaning: 'Generate (navigate to Studio)' }
		]
	},
	{
		group: 'Chat',
		shortcuts: [
			{ key: 'Enter', meaning: 'Send message' },
			{ key: 'Shift + Enter', meaning: 'New line in message' }
		]
	},
	{
		group: 'General',
		shortcuts: [
			{ key: 'Escape', meaning: 'Close dialog / blur focus' },
			{ key: 'Ctrl + Shift + H', meaning: 'Open Help' }
		]
	}
];

/** The topics that match a search text, in display order; blank text matches all. */
export function matchingTopics(searchText: string): HelpTopic[] {
	const query = searchText.trim().toLowerCase();
	if (query === '') return [...HELP_TOPICS];
	return HELP_TOPICS.filter(
		(topic) =>
			topic.title.toLowerCase().includes(query) ||
			topic.keywords.some((keyword) => keyword.includes(query)) ||
			HELP_SEARCH_TEXT[topic.id].toLowerCase().includes(query)
	);
}

/** The topic shown: the selected one when it matches, else the first match, else none. */
export function shownTopic(selected: HelpTopicId, matches: readonly HelpTopic[]): HelpTopic | null {
	return matches.find((topic) => topic.id === selected) ?? matches[0] ?? null;
}
