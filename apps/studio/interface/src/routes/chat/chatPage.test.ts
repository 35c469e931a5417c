import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Conversation, ConversationDetail } from '$lib/api/backendClient';
import { createStudioStore } from '$lib/stores/studio.svelte';
import { createChatPage, type ChatPage, type ChatPageDeps } from './chatPage.svelte';
import { sidebarGroups } from './sidebar';

const ENGINEER_HINT = 'You are The Engineer, a technical music generation specialist.';

/** A stub engine over an in-memory list; every call is a spy. */
function fakeEngine(conversations: Conversation[], details: Record<string, ConversationDetail> = {}) {
	const engine = {
		listConversations: vi.fn(async () => conversations.map((c) => ({ ...c }))),
		getConversation: vi.fn(async (id: string) => details[id] ?? { messages: [], overrides: {} }),
		createConversation: vi.fn(async () => ({ id: 'new', title: 'New Conversation' })),
		updateConversation: vi.fn(async (id: string, changes: Record<string, unknown>) => ({
			...conversations.find((c) => c.id === id),
			...changes
		})),
		deleteConversation: vi.fn(async (_id: string): Promise<void> => {}),
		extractParams: vi.fn(async (_id: string): Promise<Record<string, unknown>> => ({ genre: 'rock', tempo: 0, duration: 30, tags: '' })),
		getModels: vi.fn(async () => ({ models: [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }], default_model: 'b' })),
		sendChatMessage: vi.fn(async (_id: string, _content: string, _options: unknown) => new Response('')),
		updateMessage: vi.fn(async (_id: string, _index: number, _text: string): Promise<void> => {}),
		deleteMessage: vi.fn(async (_id: string, _index: number): Promise<void> => {})
	};
	return engine;
}

function makeEnv(confirmAnswer = true) {
	const stored = new Map<string, string>();
	const env = {
		prompt: vi.fn((): string | null => null),
		confirm: vi.fn(async () => confirmAnswer),
		navigate: vi.fn(),
		studio: createStudioStore({} as never),
		storage: { get: (k: string) => stored.get(k) ?? null, set: (k: string, v: string) => void stored.set(k, v) },
		stored
	};
	return env;
}

const make = (engine: ReturnType<typeof fakeEngine>, env = makeEnv()) =>
	createChatPage({ ...env, engine } as unknown as ChatPageDeps);

/** A streamed answer whose chunks the test releases one by one. */
function controlledStream() {
	let controller!: ReadableStreamDefaultController<Uint8Array>;
	const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
	const encoder = new TextEncoder();
	return {
		response: new Response(body, { status: 200 }),
		push: (text: string) => controller.enqueue(encoder.encode(text)),
		end: () => controller.close(),
		fail: (reason: unknown) => controller.error(reason)
	};
}

const sse = (event: string, data: unknown) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;

const CONVS: Conversation[] = [
	{ id: 'c1', title: 'One', pinned: false },
	{ id: 'c2', title: 'Two', pinned: true }
];

describe('conversations', () => {
	afterEach(() => vi.useRealTimers());

	it('opening the page reads the stored switch, lists, opens the first and names the model', async () => {
		const engine = fakeEngine(CONVS, { c1: { messages: [{ id: 'm', role: 'user', content: 'hi' }], overrides: { temperature: 1 } } });
		const env = makeEnv();
		env.stored.set('plovex_auto_generate', 'true');
		const chat = make(engine, env);
		chat.open();
		await vi.waitFor(() => expect(chat.messages).toHaveLength(1));
		expect(chat.autoGenerate).toBe(true);
		expect(chat.activeConversationId).toBe('c1');
		expect(chat.overrides).toEqual({ temperature: 1 });
		expect(chat.modelName).toBe('B');
		expect(engine.listConversations).toHaveBeenCalledWith({ limit: 100, search: '' });
	});

	it.each([
		['"true"', 'true', true],
		['"TRUE"', 'TRUE', false],
		['"1"', '1', false]
	])('the stored switch %s reads as %s, and changes are written back', (_, stored, on) => {
		const env = makeEnv();
		env.stored.set('plovex_auto_generate', stored);
		const chat = make(fakeEngine([]), env);
		chat.open();
		expect(chat.autoGenerate).toBe(on);
		chat.setAutoGenerate(!on);
		expect(env.stored.get('plovex_auto_generate')).toBe(String(!on));
	});

	it('search: one request per pause of 150 ms, with the last text', async () => {
		vi.useFakeTimers();
		const engine = fakeEngine([]);
		const chat = make(engine);
		for (const text of ['j', 'ja', 'jaz']) {
			chat.setSearch(text);
			await vi.advanceTimersByTimeAsync(100);
		}
		expect(engine.listConversations).not.toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(50);
		expect(engine.listConversations.mock.calls).toEqual([[{ limit: 100, search: 'jaz' }]]);
		chat.setSearch('jazz');
		await vi.advanceTimersByTimeAsync(150);
		expect(engine.listConversations).toHaveBeenCalledTimes(2);
	});

	it('overlapping list loads show only the latest answer', async () => {
		const engine = fakeEngine([]);
		const answers: ((list: Conversation[]) => void)[] = [];
		engine.listConversations.mockImplementation(() => new Promise((r) => answers.push(r)));
		const chat = make(engine);
		chat.selectConversation('x').catch(() => {});
		const first = chat.loadConversations();
		const second = chat.loadConversations();
		answers[1]!([{ id: 'x', title: 'latest' }]);
		await second;
		answers[0]!([{ id: 'y', title: 'stale' }]);
		await first;
		expect(chat.conversations.map((c) => c.title)).toEqual(['latest']);
		expect(chat.loadingConversations).toBe(false);
	});

	it('a reload without the open conversation closes it, unless it is the refresh after a turn', async () => {
		const engine = fakeEngine(CONVS, { c1: { messages: [{ id: 'm', role: 'user', content: 'hi' }] } });
		const chat = make(engine);
		await chat.selectConversation('c1');
		engine.listConversations.mockResolvedValue([{ id: 'c2' }]);
		await chat.loadConversations({ keepOpen: true });
		expect(chat.activeConversationId).toBe('c1');
		expect(chat.messages).toHaveLength(1);
		await chat.loadConversations();
		expect(chat.activeConversationId).toBeNull();
		expect(chat.messages).toEqual([]);
	});

	it('a failed list load warns, empties the list and clears the loading flag', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const engine = fakeEngine(CONVS);
		engine.listConversations.mockRejectedValue(new Error('down'));
		const chat = make(engine);
		await chat.loadConversations();
		expect(chat.conversations).toEqual([]);
		expect(chat.loadingConversations).toBe(false);
		expect(warn).toHaveBeenCalledWith('[Chat] Failed to load conversations:', expect.any(Error));
		warn.mockRestore();
	});

	it('a conversation that cannot be opened never shows another one\'s messages under its id', async () => {
		const engine = fakeEngine(CONVS, { c1: { messages: [{ id: 'm1', role: 'user', content: 'one' }] } });
		const chat = make(engine);
		await chat.selectConversation('c1');
		engine.getConversation.mockRejectedValue(new Error('gone'));
		// Another conversation: the page goes back to the one it showed.
		await expect(chat.selectConversation('c2')).rejects.toThrow('gone');
		expect(chat.activeConversationId).toBe('c1');
		expect(chat.messages.map((m) => m.id)).toEqual(['m1']);
		// The same one, reloaded: its old positions cannot be trusted, so it closes.
		await expect(chat.selectConversation('c1')).rejects.toThrow('gone');
		expect(chat.activeConversationId).toBeNull();
		expect(chat.messages).toEqual([]);
	});

	it('rename: a cancelled or blank answer sends nothing, a title is sent trimmed', async () => {
		const engine = fakeEngine(CONVS);
		const env = makeEnv();
		const chat = make(engine, env);
		await chat.loadConversations();
		for (const answer of [null, '   ']) {
			env.prompt.mockReturnValueOnce(answer);
			await chat.renameConversation(chat.conversations[0]!);
		}
		expect(engine.updateConversation).not.toHaveBeenCalled();
		env.prompt.mockReturnValueOnce('  Late night ');
		await chat.renameConversation(chat.conversations[0]!);
		expect(env.prompt).toHaveBeenCalledWith('Rename conversation', 'One');
		expect(engine.updateConversation).toHaveBeenCalledWith('c1', { title: 'Late night' });
		expect(chat.conversations[0]!.title).toBe('Late night');
		env.prompt.mockReturnValueOnce(null);
		await chat.renameConversation({ id: 'c3', title: '' });
		expect(env.prompt).toHaveBeenLastCalledWith('Rename conversation', 'New Conversation');
	});

	it.each([
		['a title', { id: 'c1', title: 'One' }, 'Delete "One"?'],
		['no title', { id: 'c1', title: '' }, 'Delete conversation?']
	])('delete asks about %s; "No" sends nothing', async (_, conv, question) => {
		const engine = fakeEngine(CONVS);
		const env = makeEnv(false);
		const chat = make(engine, env);
		await chat.removeConversation(conv);
		expect(env.confirm).toHaveBeenCalledWith(question);
		expect(engine.deleteConversation).not.toHaveBeenCalled();
	});

	it('deleting the open conversation opens the first remaining; deleting the only one leaves none', async () => {
		const engine = fakeEngine(CONVS);
		const chat = make(engine);
		await chat.loadConversations();
		expect(chat.activeConversationId).toBe('c1');
		await chat.removeConversation(chat.conversations[0]!);
		expect(engine.deleteConversation).toHaveBeenCalledWith('c1');
		await vi.waitFor(() => expect(chat.activeConversationId).toBe('c2'));
		await chat.removeConversation(chat.conversations[0]!);
		expect(chat.conversations).toEqual([]);
		expect(chat.activeConversationId).toBeNull();
	});

	it('a failed pin, rename or delete leaves the list as it was', async () => {
		const engine = fakeEngine(CONVS);
		engine.updateConversation.mockRejectedValue(new Error('no'));
		engine.deleteConversation.mockRejectedValue(new Error('no'));
		const env = makeEnv();
		env.prompt.mockReturnValue('x');
		const chat = make(engine, env);
		await chat.loadConversations();
		const before = JSON.stringify(chat.conversations);
		await chat.togglePin(chat.conversations[0]!);
		await chat.renameConversation(chat.conversations[0]!);
		await chat.removeConversation(chat.conversations[0]!);
		expect(JSON.stringify(chat.conversations)).toBe(before);
		expect(chat.activeConversationId).toBe('c1');
	});
});

describe('agents, settings and extraction', () => {
	it('an agent rewrites only the system prompt, stored with the open conversation', async () => {
		const engine = fakeEngine(CONVS, { c1: { overrides: { temperature: 0.3, system_prompt: 'mine' } } });
		const chat = make(engine);
		chat.selectAgent('engineer');
		expect(chat.overrides).toEqual({ system_prompt: ENGINEER_HINT });
		expect(engine.updateConversation).not.toHaveBeenCalled(); // none open
		await chat.selectConversation('c1');
		chat.selectAgent('plove');
		expect(chat.overrides).toEqual({ temperature: 0.3, system_prompt: 'You are Plove, an AI music producer.' });
		expect(engine.updateConversation).toHaveBeenCalledWith('c1', { overrides: chat.overrides });
	});

	it('saved settings replace the overrides until the conversation is loaded again; nothing is sent', async () => {
		const engine = fakeEngine(CONVS, { c1: { overrides: { temperature: 0.3 } } });
		const chat = make(engine);
		await chat.selectConversation('c1');
		chat.setSettingsOpen(true);
		chat.saveSettings({ max_tokens: 512 });
		expect(chat.settingsOpen).toBe(false);
		expect(chat.overrides).toEqual({ max_tokens: 512 });
		expect(engine.updateConversation).not.toHaveBeenCalled();
		await chat.selectConversation('c1');
		expect(chat.overrides).toEqual({ temperature: 0.3 });
	});

	it('"Send to The Engineer" switches the agent, extracts and applies the values to the studio', async () => {
		const engine = fakeEngine(CONVS, { c1: { messages: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] } });
		const env = makeEnv();
		env.studio.applyPreset({ tempo: 100, mood: 'calm', lyrics: 'keep me' });
		const chat = make(engine, env);
		await chat.selectConversation('c1');
		await chat.sendToEngineer();
		expect(chat.selectedAgent).toBe('engineer');
		expect(engine.extractParams).toHaveBeenCalledWith('c1', { message_count: 3 });
		expect(chat.extractOpen).toBe(true);
		chat.applyExtraction();
		// A tempo of 0 and an empty caption replace; absent texts keep the studio's.
		expect(env.studio.params).toMatchObject({ genre: 'rock', tempo: 0, duration: 30, tags: '', mood: 'calm', lyrics: 'keep me' });
		expect(chat.extractOpen).toBe(false);
		expect(chat.extracted).toBeNull();
		expect(env.navigate).toHaveBeenCalledWith('/studio');
	});

	it('a failed extraction shows its message, or "Extraction failed"', async () => {
		for (const [err, shown] of [
			[new Error('LLM offline'), 'LLM offline'],
			[new Error(''), 'Extraction failed']
		] as const) {
			const engine = fakeEngine(CONVS);
			engine.extractParams.mockRejectedValue(err);
			const chat = make(engine);
			await chat.selectConversation('c1');
			await chat.extractToStudio();
			expect(chat.errorText).toBe(shown);
			expect(chat.isExtracting).toBe(false);
			expect(chat.extractOpen).toBe(false);
			chat.leave();
		}
	});

	it('Escape closes the extraction dialog first, then the settings, then the sidebar overlay', async () => {
		const engine = fakeEngine(CONVS);
		const chat = make(engine);
		await chat.selectConversation('c1');
		chat.setSidebarOpen(true);
		chat.setSettingsOpen(true);
		await chat.extractToStudio();
		chat.closeTopDialog();
		expect([chat.extractOpen, chat.extracted, chat.settingsOpen, chat.sidebarOpen]).toEqual([false, null, true, true]);
		chat.closeTopDialog();
		expect([chat.settingsOpen, chat.sidebarOpen]).toEqual([false, true]);
		chat.closeTopDialog();
		expect(chat.sidebarOpen).toBe(false);
	});
});

describe('the turn', () => {
	let error: ReturnType<typeof vi.spyOn>;
	beforeEach(() => {
		error = vi.spyOn(console, 'error').mockImplementation(() => {});
	});
	afterEach(() => error.mockRestore());

	it('a streamed reply: user message, growing text, reply appended, title, sidebar refreshed', async () => {
		// The new conversation brings its own overrides.
		const engine = fakeEngine([], { new: { overrides: { temperature: 0.5, system_prompt: '' } } });
		const stream = controlledStream();
		engine.sendChatMessage.mockResolvedValue(stream.response);
		const chat = make(engine);
		chat.setAutoGenerate(true);
		chat.saveSettings({ max_tokens: 99 });
		const turn = chat.sendContent('  a very long first message that is surely longer than fifty characters  ');
		await vi.waitFor(() => expect(engine.sendChatMessage).toHaveBeenCalled());
		const [id, content, options, signal] = engine.sendChatMessage.mock.calls[0]! as unknown as [string, string, object, AbortSignal];
		expect([id, content, options]).toEqual([
			'new',
			'a very long first message that is surely longer than fifty characters',
			{ temperature: 0.5, auto_generate: true }
		]);
		expect(signal).toBeInstanceOf(AbortSignal);
		expect(engine.createConversation).toHaveBeenCalledWith({ title: 'New Conversation' });
		expect(engine.updateConversation).toHaveBeenCalledWith('new', { title: 'a very long first message that is surely longer th...' });
		expect(chat.isSending).toBe(true);
		expect(chat.messages.map((m) => [m.role, m.content])).toEqual([['user', content]]);

		stream.push(sse('chunk', { delta: 'Hel' }));
		await vi.waitFor(() => expect(chat.streamingText).toBe('Hel'));
		stream.push(sse('message', { content: 'lo' }) + sse('done', { message: { content: '' } }));
		await vi.waitFor(() => expect(chat.streamingText).toBe('Hello'));
		stream.end();
		await turn;
		expect(chat.isSending).toBe(false);
		expect(chat.streamingText).toBe('');
		expect(chat.messages.map((m) => [m.role, m.content])).toEqual([
			['user', content],
			['assistant', 'Hello']
		]);
		expect(chat.messages[1]!.metadata).toBeUndefined();
		expect(engine.listConversations).toHaveBeenCalledTimes(1);
	});

	it('tool calls: one card for the last, queued by "generation_started", all listed in the metadata', async () => {
		const engine = fakeEngine(CONVS);
		const stream = controlledStream();
		engine.sendChatMessage.mockResolvedValue(stream.response);
		const chat = make(engine);
		await chat.selectConversation('c1');
		const turn = chat.sendContent('make it');
		await vi.waitFor(() => expect(engine.sendChatMessage).toHaveBeenCalled());
		stream.push(sse('tool_call', { params: { genre: 'rock' } }) + sse('tool_call', { tags: 'lofi' }));
		await vi.waitFor(() => expect(chat.generationCards).toEqual([{ params: { tags: 'lofi' }, jobId: null, status: 'generating' }]));
		stream.push(sse('generation_started', { job_id: 'job-9' }) + sse('chunk', { delta: 'Queued!' }));
		stream.end();
		await turn;
		expect(chat.generationCards).toEqual([{ params: { tags: 'lofi' }, jobId: 'job-9', status: 'queued' }]);
		expect(chat.messages.at(-1)!.metadata).toEqual({ tool_calls: [{ genre: 'rock' }, { tags: 'lofi' }] });
	});

	it.each([
		['a blank text', '   ', false],
		['a send during a turn', 'again', true]
	])('%s does nothing', async (_, text, during) => {
		const engine = fakeEngine(CONVS);
		const stream = controlledStream();
		engine.sendChatMessage.mockResolvedValue(stream.response);
		const chat = make(engine);
		if (during) {
			void chat.sendContent('first');
			await vi.waitFor(() => expect(engine.sendChatMessage).toHaveBeenCalledTimes(1));
		}
		await chat.sendContent(text);
		expect(engine.sendChatMessage).toHaveBeenCalledTimes(during ? 1 : 0);
		expect(engine.createConversation).toHaveBeenCalledTimes(during ? 1 : 0);
	});

	it.each([
		['an error event after text', [sse('chunk', { delta: 'half a rep' }), sse('error', { message: 'model crashed' })], 200, 'model crashed'],
		['an error event without a text', [sse('error', {})], 200, 'Chat stream failed'],
		['a refusal', [], 500, 'Stream failed: 500']
	])('%s: the banner, no reply kept, the conversation reloaded', async (_, chunks, status, banner) => {
		const engine = fakeEngine(CONVS, { c1: { messages: [{ id: 'engine-1', role: 'user', content: 'hi' }] } });
		engine.sendChatMessage.mockImplementation(async () => {
			// The engine stored the message before it failed.
			engine.getConversation.mockResolvedValue({ messages: [{ id: 'engine-1' }, { id: 'engine-2', role: 'user', content: 'again' }] });
			return new Response(chunks.join(''), { status });
		});
		const chat = make(engine);
		await chat.selectConversation('c1');
		engine.getConversation.mockClear();
		await chat.sendContent('again');
		expect(chat.errorText).toBe(banner);
		expect(error).toHaveBeenCalledWith('[Chat] sendContent error:', expect.any(Error));
		expect(chat.streamingText).toBe('');
		// The engine's list replaces the local one, so positions stay in step.
		expect(engine.getConversation).toHaveBeenCalledWith('c1');
		expect(chat.messages.map((m) => [m.id, m.unsent])).toEqual([
			['engine-1', undefined],
			['engine-2', undefined]
		]);
		expect(engine.listConversations).not.toHaveBeenCalled();
		chat.leave();
	});

	it('a turn the engine refused and did not store: the message stays, unsent, and counts for no position', async () => {
		const engine = fakeEngine(CONVS, { c1: { messages: [{ id: 'engine-1', role: 'user', content: 'hi' }] } });
		engine.sendChatMessage.mockResolvedValue(new Response('', { status: 422 }));
		const chat = make(engine);
		await chat.selectConversation('c1');
		await chat.sendContent('  a long prompt, typed with care  ');
		expect(chat.errorText).toBe('Stream failed: 422');
		expect(chat.inputText).toBe('');
		const shown = () => chat.messages.map((m) => [m.role, m.content, m.unsent]);
		expect(shown()).toEqual([
			['user', 'hi', undefined],
			['user', 'a long prompt, typed with care', true]
		]);
		// A second refusal keeps both, in the order typed.
		await chat.sendContent('second');
		expect(shown()).toEqual([
			['user', 'hi', undefined],
			['user', 'a long prompt, typed with care', true],
			['user', 'second', true]
		]);
		// The extraction reads as many messages as the engine holds.
		await chat.extractToStudio();
		expect(engine.extractParams).toHaveBeenCalledWith('c1', { message_count: 1 });
		// A successful turn goes after them; a reload shows the engine's list only.
		engine.sendChatMessage.mockResolvedValue(new Response(sse('chunk', { delta: 'ok' }), { status: 200 }));
		await chat.sendContent('third');
		expect(shown().map(([, content, unsent]) => [content, unsent])).toEqual([
			['hi', undefined],
			['a long prompt, typed with care', true],
			['second', true],
			['third', undefined],
			['ok', undefined]
		]);
		await chat.selectConversation('c1');
		expect(shown()).toEqual([['user', 'hi', undefined]]);
		chat.leave();
	});

	it('opening another conversation mid-stream keeps the reply out of it', async () => {
		const engine = fakeEngine(CONVS, {
			c1: { messages: [] },
			c2: { messages: [{ id: 'two-1', role: 'user', content: 'other' }] }
		});
		const stream = controlledStream();
		engine.sendChatMessage.mockResolvedValue(stream.response);
		const chat = make(engine);
		await chat.selectConversation('c1');
		const turn = chat.sendContent('to one');
		stream.push(sse('chunk', { delta: 'for one' }));
		await vi.waitFor(() => expect(chat.streamingText).toBe('for one'));
		await chat.selectConversation('c2');
		expect(chat.streamingText).toBe('');
		expect(chat.turnElsewhere).toBe(true);
		stream.push(sse('chunk', { delta: ' only' }) + sse('tool_call', { genre: 'x' }));
		stream.end();
		await turn;
		expect(chat.activeConversationId).toBe('c2');
		expect(chat.messages.map((m) => m.id)).toEqual(['two-1']);
		expect(chat.generationCards).toEqual([]);
		expect(chat.errorText).toBeNull();
	});

	it('coming back to the turn\'s conversation mid-stream reloads it when the turn ends', async () => {
		const engine = fakeEngine(CONVS);
		const stream = controlledStream();
		engine.sendChatMessage.mockResolvedValue(stream.response);
		const chat = make(engine);
		await chat.selectConversation('c1');
		const turn = chat.sendContent('to one');
		await vi.waitFor(() => expect(engine.sendChatMessage).toHaveBeenCalled());
		await chat.selectConversation('c2');
		await chat.selectConversation('c1');
		engine.getConversation.mockResolvedValue({ messages: [{ id: 'u' }, { id: 'a' }] });
		stream.push(sse('chunk', { delta: 'reply' }));
		stream.end();
		await turn;
		expect(chat.messages.map((m) => m.id)).toEqual(['u', 'a']);
	});

	it('leaving the page aborts the turn and shows nothing more', async () => {
		const engine = fakeEngine(CONVS);
		const stream = controlledStream();
		let signal!: AbortSignal;
		engine.sendChatMessage.mockImplementation(async (...args: unknown[]) => {
			signal = args[3] as AbortSignal;
			// As fetch does: an abort errors the body being read.
			signal.addEventListener('abort', () => stream.fail(signal.reason));
			return stream.response;
		});
		const chat = make(engine);
		await chat.selectConversation('c1');
		const turn = chat.sendContent('bye');
		stream.push(sse('chunk', { delta: 'x' }));
		await vi.waitFor(() => expect(chat.streamingText).toBe('x'));
		chat.leave();
		expect(signal.aborted).toBe(true);
		await turn;
		expect(chat.errorText).toBeNull();
		expect(error).not.toHaveBeenCalled();
	});

	it('a failed turn whose reload fails too keeps the conversation open as it was, the message unsent', async () => {
		const shown = [
			{ id: 'e1', role: 'user', content: 'hi' },
			{ id: 'e2', role: 'assistant', content: 'hello' }
		];
		const engine = fakeEngine(CONVS, { c1: { messages: shown, overrides: { temperature: 0.3 } } });
		const chat = make(engine);
		await chat.selectConversation('c1');
		engine.sendChatMessage.mockResolvedValue(new Response('', { status: 503 }));
		engine.getConversation.mockRejectedValueOnce(new Error('Service Unavailable'));
		await chat.sendContent('a long message, typed with care');
		expect(chat.errorText).toBe('Stream failed: 503');
		expect(chat.activeConversationId).toBe('c1');
		expect(chat.overrides).toEqual({ temperature: 0.3 });
		expect(chat.messages.map((m) => [m.content, m.unsent])).toEqual([
			['hi', undefined],
			['hello', undefined],
			['a long message, typed with care', true]
		]);

		// A delete while the list may not be the engine's: the load fails again, nothing is sent.
		engine.getConversation.mockRejectedValueOnce(new Error('still down'));
		await chat.removeMessage(1);
		expect(engine.deleteMessage).not.toHaveBeenCalled();
		expect(chat.errorText).toBe('still down');
		expect(chat.activeConversationId).toBe('c1');

		// An edit loads the conversation first and finds its message there, wherever it stands.
		engine.getConversation.mockResolvedValueOnce({ messages: [{ id: 'e0', role: 'user', content: 'earlier' }, ...shown] });
		await chat.editMessage(1, 'changed');
		expect(engine.updateMessage).toHaveBeenCalledWith('c1', 2, 'changed');
		// From then on positions are the engine's again.
		engine.getConversation.mockClear();
		await chat.removeMessage(0);
		expect(engine.deleteMessage).toHaveBeenCalledWith('c1', 0);
		expect(engine.getConversation).toHaveBeenCalledTimes(1);
		chat.leave();
	});

	it('edit and delete address positions, then reload the conversation', async () => {
		const engine = fakeEngine(CONVS);
		const chat = make(engine);
		await chat.selectConversation('c1');
		engine.getConversation.mockClear();
		await chat.editMessage(2, 'new text');
		expect(engine.updateMessage).toHaveBeenCalledWith('c1', 2, 'new text');
		await chat.removeMessage(0);
		expect(engine.deleteMessage).toHaveBeenCalledWith('c1', 0);
		expect(engine.getConversation).toHaveBeenCalledTimes(2);
		engine.updateMessage.mockRejectedValue(new Error('refused'));
		await expect(chat.editMessage(0, 'x')).rejects.toThrow('refused');
	});
});

describe('another conversation while it loads', () => {
	const A = ['a0', 'a1', 'a2', 'a3'].map((id) => ({ id, role: 'user', content: id }));
	const B = ['b0', 'b1', 'b2', 'b3'].map((id) => ({ id, role: 'user', content: id }));
	const CONVERSATIONS: Conversation[] = [
		{ id: 'c1', title: 'A', pinned: false },
		{ id: 'c2', title: 'B', pinned: false },
		{ id: 'c3', title: 'New Conversation', pinned: false }
	];
	const DETAILS: Record<string, ConversationDetail> = {
		c1: { messages: A, overrides: { temperature: 0.1 } },
		c2: { messages: B, overrides: { top_p: 0.5 } },
		c3: { messages: [], overrides: {} }
	};
	let error: ReturnType<typeof vi.spyOn>;
	beforeEach(() => {
		error = vi.spyOn(console, 'error').mockImplementation(() => {});
	});
	afterEach(() => error.mockRestore());

	/** A open; then `id` chosen, its answer held until `answer` (or `fail`) lets it go. */
	async function opening(id: string) {
		const engine = fakeEngine(CONVERSATIONS, DETAILS);
		engine.sendChatMessage.mockImplementation(async () => new Response(sse('chunk', { delta: 'reply' }), { status: 200 }));
		const chat = make(engine);
		await chat.loadConversations(); // and opens the first, A
		engine.updateConversation.mockClear();
		let answer!: () => void;
		let fail!: () => void;
		engine.getConversation.mockImplementationOnce(
			() =>
				new Promise((resolve, reject) => {
					answer = () => resolve(structuredClone(DETAILS[id]!));
					fail = () => reject(new Error('gone'));
				})
		);
		const open = chat.selectConversation(id).catch(() => {});
		engine.getConversation.mockClear();
		return { engine, chat, answer: () => (answer(), open), fail: () => (fail(), open) };
	}

	it('shows none of the open conversation\'s messages under the new id; the new list once it arrives', async () => {
		const { chat, answer } = await opening('c2');
		expect(chat.activeConversationId).toBe('c2');
		expect(chat.shownMessages).toEqual([]);
		await answer();
		expect(chat.shownMessages.map((m) => m.id)).toEqual(['b0', 'b1', 'b2', 'b3']);
		expect(chat.overrides).toEqual({ top_p: 0.5 });
	});

	it('a failed load goes back to the conversation shown, with its messages', async () => {
		const { chat, fail } = await opening('c2');
		await fail();
		expect(chat.activeConversationId).toBe('c1');
		expect(chat.shownMessages.map((m) => m.id)).toEqual(['a0', 'a1', 'a2', 'a3']);
	});

	// Each action taken while B loads: what reaches the engine once B's answer is in.
	it.each([
		['a delete of a shown position', (chat: ChatPage) => chat.removeMessage(3), []],
		['an edit', (chat: ChatPage) => chat.editMessage(0, 'changed').catch(() => {}), []],
		['the extraction', (chat: ChatPage) => chat.extractToStudio(), [['extractParams', 'c2', { message_count: 4 }]]],
		[
			'an agent',
			(chat: ChatPage) => chat.selectAgent('engineer'),
			[['updateConversation', 'c2', { overrides: { top_p: 0.5, system_prompt: ENGINEER_HINT } }]]
		]
	] as const)('%s addresses B by its own list', async (_, act, calls) => {
		const { engine, chat, answer } = await opening('c2');
		const acted = act(chat);
		const made = () =>
			(['deleteMessage', 'updateMessage', 'extractParams', 'updateConversation'] as const).flatMap((name) =>
				engine[name].mock.calls.map((args) => [name, ...args])
			);
		await Promise.resolve();
		expect(made()).toEqual([]);
		await answer();
		await acted;
		await vi.waitFor(() => expect(made()).toEqual(calls));
	});

	it('a message sent while B loads goes after B\'s list, which B\'s answer does not replace', async () => {
		const { engine, chat, answer } = await opening('c2');
		const turn = chat.sendContent('hello');
		await Promise.resolve();
		expect(engine.sendChatMessage).not.toHaveBeenCalled();
		await answer();
		await turn;
		// with B's overrides, not A's
		expect(engine.sendChatMessage).toHaveBeenCalledWith('c2', 'hello', { top_p: 0.5 }, expect.any(AbortSignal));
		expect(chat.shownMessages.map((m) => m.content)).toEqual(['b0', 'b1', 'b2', 'b3', 'hello', 'reply']);
		expect(engine.updateConversation).not.toHaveBeenCalled();
	});

	it('a first message sent while an empty conversation loads names it', async () => {
		const { engine, chat, answer } = await opening('c3');
		const turn = chat.sendContent('hello there');
		await answer();
		await turn;
		expect(engine.updateConversation).toHaveBeenCalledWith('c3', { title: 'hello there' });
		expect(chat.shownMessages.map((m) => m.content)).toEqual(['hello there', 'reply']);
	});

	it('a delete while the list reloads after another delete finds its message in the engine\'s new list', async () => {
		const engine = fakeEngine(CONVERSATIONS, DETAILS);
		const chat = make(engine);
		await chat.selectConversation('c1');
		let answer!: () => void;
		engine.getConversation.mockImplementationOnce(
			() => new Promise((resolve) => (answer = () => resolve({ messages: [A[0]!, A[2]!, A[3]!] })))
		);
		const first = chat.removeMessage(1);
		await vi.waitFor(() => expect(engine.getConversation).toHaveBeenCalledTimes(2));
		// "a3" is still shown at 3; the engine holds it at 2 now.
		const second = chat.removeMessage(3);
		await Promise.resolve();
		expect(engine.deleteMessage.mock.calls).toEqual([['c1', 1]]);
		answer();
		await Promise.all([first, second]);
		expect(engine.deleteMessage.mock.calls).toEqual([
			['c1', 1],
			['c1', 2]
		]);
	});

	it.each([
		['answers', 'answer'],
		['fails', 'fail']
	] as const)('the last choice wins: B then C, and B %s late', async (_, outcome) => {
		const { chat, ...late } = await opening('c2');
		await chat.selectConversation('c3');
		await late[outcome]();
		expect(chat.activeConversationId).toBe('c3');
		expect(chat.shownMessages).toEqual([]);
		expect(chat.overrides).toEqual({});
	});
});

describe('odd answers of the engine', () => {
	// A rename and a pin echo the conversation: its readable fields win, every other field keeps
	// the value sent, and an answer naming another conversation is not merged: the entry keeps
	// its id, so its next change goes to it.
	it.each([
		{ name: '204', answer: undefined, title: 'Renamed', pinned: true },
		{ name: '{}', answer: {}, title: 'Renamed', pinned: true },
		{ name: 'null', answer: null, title: 'Renamed', pinned: true },
		{ name: 'a list', answer: [{ id: 'c1', title: 'Listed' }], title: 'Renamed', pinned: true },
		{ name: 'another conversation', answer: { id: 'c2', title: 'Renamed', pinned: false }, title: 'Renamed', pinned: true },
		{ name: 'unreadable fields', answer: { id: 'c1', title: 5, pinned: 'yes' }, title: 'Renamed', pinned: true },
		{ name: 'the record', answer: { id: 'c1', title: 'Stored', message_count: 2 }, title: 'Stored', pinned: true }
	])('a rename and a pin answered with $name', async ({ answer, title, pinned }) => {
		const engine = fakeEngine(CONVS);
		engine.updateConversation.mockImplementation(async () => answer as never);
		const env = makeEnv();
		env.prompt.mockReturnValue('Renamed');
		const chat = make(engine, env);
		chat.open();
		await vi.waitFor(() => expect(chat.activeConversationId).toBe('c1'));
		await chat.renameConversation(chat.conversations[0]!);
		await chat.togglePin(chat.conversations[0]!);
		const entry = chat.conversations.find((c) => c.title === title && c.pinned === pinned);
		expect(entry?.id).toBe('c1');
		expect(chat.conversations.map((c) => c.id)).toEqual(['c1', 'c2']);
		expect(engine.updateConversation.mock.calls).toEqual([
			['c1', { title: 'Renamed' }],
			['c1', { pinned: true }]
		]);
		await chat.togglePin(entry!);
		expect(engine.updateConversation).toHaveBeenLastCalledWith('c1', { pinned: false });
		// The list still follows the engine: a new conversation appears in it.
		await chat.startNewChat();
		expect(chat.conversations.map((c) => c.id)).toEqual(['new', 'c1', 'c2']);
	});

	it.each([
		['null', null],
		['204', undefined],
		['a record without an id', { title: 'New Conversation' }]
	])('a new conversation answered with %s: nothing is opened, and a send says "Failed to send message"', async (_, answer) => {
		const engine = fakeEngine([]);
		engine.createConversation.mockImplementation(async () => answer as never);
		const chat = make(engine);
		chat.open();
		await vi.waitFor(() => expect(chat.loadingConversations).toBe(false));
		await chat.startNewChat();
		expect(chat.activeConversationId).toBeNull();
		expect(engine.getConversation).not.toHaveBeenCalled();
		await chat.sendContent('hello');
		expect(chat.errorText).toBe('Failed to send message');
		expect(engine.sendChatMessage).not.toHaveBeenCalled();
		expect(chat.isSending).toBe(false);
	});

	it('a title that is no text is left out, so search finds by the shown title; number ids are followed as texts', async () => {
		const engine = fakeEngine([]);
		engine.listConversations.mockImplementation(async () => [{ id: 1, title: 42 }, { id: 2, title: 'Song', pinned: 'yes' }, null] as never);
		engine.createConversation.mockImplementation(async () => ({ id: 5, title: 'New Conversation' }) as never);
		const chat = make(engine);
		chat.open();
		await vi.waitFor(() => expect(chat.activeConversationId).toBe('1'));
		expect(chat.conversations).toEqual([{ id: '1' }, { id: '2', title: 'Song' }]);
		expect(sidebarGroups(chat.conversations, 'so').recent.map((c) => c.id)).toEqual(['2']);
		expect(sidebarGroups(chat.conversations, 'untitled').recent.map((c) => c.id)).toEqual(['1']);
		expect(engine.getConversation).toHaveBeenCalledWith('1');
		await chat.startNewChat();
		expect(chat.activeConversationId).toBe('5');
	});

	it('messages: every position is kept (an entry that is no record is a placeholder); number ids become texts', async () => {
		const messages = [
			null,
			{ id: 7, role: 'user', content: 'a', tracks: [null, { id: 3, title: 'T' }, { id: 3 }] },
			{ id: 7, role: 'assistant', content: { parts: ['b'] } },
			'x'
		];
		const engine = fakeEngine(CONVS, { c1: { messages, overrides: 'none' } as unknown as ConversationDetail });
		const chat = make(engine);
		chat.open();
		await vi.waitFor(() => expect(chat.messages).toHaveLength(4));
		expect(chat.messages).toEqual([
			{ unreadable: true, content: '' },
			{ id: '7', role: 'user', content: 'a', tracks: [{ id: '3', title: 'T' }, { id: '3' }] },
			{ id: '7', role: 'assistant', content: '{"parts":["b"]}' },
			{ unreadable: true, content: 'x' }
		]);
		expect(chat.overrides).toEqual({});
	});

	it('a conversation answered with a list fails its opening: the page stays on the one it showed', async () => {
		const engine = fakeEngine(CONVS, { c1: { messages: [{ id: 'm', role: 'user', content: 'hi' }] } });
		const chat = make(engine);
		chat.open();
		await vi.waitFor(() => expect(chat.messages).toHaveLength(1));
		engine.getConversation.mockImplementation(async () => [] as never);
		await expect(chat.selectConversation('c2')).rejects.toThrow();
		expect(chat.activeConversationId).toBe('c1');
		expect(chat.messages).toHaveLength(1);
	});
});

describe('every action keeps the conversation, the message and the settings it was taken on', () => {
	type Message = { id?: string; role: string; content: string };
	type Ids = 'distinct' | 'missing' | 'repeated';
	const seed = (prefix: string, ids: Ids): Message[] =>
		[0, 1, 2, 3].map((i) => ({
			...(ids === 'distinct' && { id: `${prefix}${i}` }),
			...(ids === 'repeated' && { id: 'same' }),
			role: i % 2 === 0 ? 'user' : 'assistant',
			content: `${prefix}${i}`
		}));

	/**
	 * A page over an engine that keeps its conversations as the real one does (a change of a
	 * message drops the later ones; a turn stores the message and its reply), logging every
	 * change it is asked for. `hold(id)` keeps the next load of `id` waiting.
	 */
	async function page(ids: Ids, one: Message[] = seed('a', ids)) {
		const store: Record<string, { messages: Message[]; overrides: Record<string, unknown> }> = {
			c1: { messages: one, overrides: { system_prompt: 'C1 PROMPT', temperature: 1.5 } },
			c2: { messages: seed('b', ids), overrides: { top_p: 0.5 } },
			c3: { messages: seed('c', ids), overrides: {} }
		};
		const log: string[] = [];
		const engine = fakeEngine([
			{ id: 'c1', title: 'One' },
			{ id: 'c2', title: 'Two' },
			{ id: 'c3', title: 'Three' }
		]);
		const held = new Map<string, Promise<void>>();
		engine.listConversations.mockImplementation(async () => Object.keys(store).map((id) => ({ id, title: id })));
		engine.getConversation.mockImplementation(async (id: string) => {
			await held.get(id);
			held.delete(id);
			if (!store[id]) throw new Error('Conversation not found');
			return structuredClone(store[id]);
		});
		engine.createConversation.mockImplementation(async () => {
			log.push('create');
			store.new = { messages: [], overrides: {} };
			return { id: 'new', title: 'New Conversation' };
		});
		engine.deleteConversation.mockImplementation(async (id: string) => {
			log.push(`delete ${id}`);
			delete store[id];
		});
		engine.deleteMessage.mockImplementation(async (id: string, index: number) => {
			log.push(`delete ${id}/${index}`);
			store[id]!.messages.splice(index);
		});
		engine.updateMessage.mockImplementation(async (id: string, index: number, text: string) => {
			log.push(`edit ${id}/${index} ${text}`);
			store[id]!.messages.splice(index, Infinity, { ...store[id]!.messages[index]!, content: text });
		});
		engine.updateConversation.mockImplementation(async (id: string, changes: Record<string, unknown>) => {
			log.push(`update ${id} ${JSON.stringify(changes)}`);
			return { id, ...changes };
		});
		engine.extractParams.mockImplementation(async (id: string) => {
			log.push(`extract ${id}`);
			return { genre: id };
		});
		engine.sendChatMessage.mockImplementation(async (id: string, content: string, options: unknown) => {
			log.push(`send ${id} ${content} ${JSON.stringify(options)}`);
			store[id]!.messages.push({ id: `e-${content}`, role: 'user', content }, { id: `e-re-${content}`, role: 'assistant', content: `re: ${content}` });
			return new Response(sse('chunk', { delta: `re: ${content}` }), { status: 200 });
		});
		const env = makeEnv();
		const chat = make(engine, env);
		await chat.loadConversations();
		await vi.waitFor(() => expect(chat.shownMessages).toHaveLength(one.length));
		engine.getConversation.mockClear();
		/** Keeps the next load of `id` waiting until `release` (or `fail`) lets it go. */
		function hold(id: string) {
			let release!: () => void;
			let fail!: () => void;
			held.set(id, new Promise((resolve, reject) => ((release = resolve), (fail = () => reject(new Error('Service Unavailable'))))));
			return { release: () => release(), fail: () => fail() };
		}
		const shown = () => chat.shownMessages.map((m) => m.content);
		/** Opens `id` (the open one again: a reload) with its load held. */
		function opening(id: string) {
			const held = hold(id);
			const opened = chat.selectConversation(id).catch(() => {});
			return { release: () => (held.release(), opened), fail: () => (held.fail(), opened) };
		}
		return { chat, engine, env, store, log, hold, opening, shown };
	}
	type Page = Awaited<ReturnType<typeof page>>;

	let error: ReturnType<typeof vi.spyOn>;
	beforeEach(() => {
		error = vi.spyOn(console, 'error').mockImplementation(() => {});
	});
	afterEach(() => error.mockRestore());

	const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

	const rows: {
		action: string;
		moment: string;
		ids: Ids | 'session';
		run(p: Page): Promise<void>;
		log: string[];
		open: string | null;
		shown: string[];
	}[] = [
		// Edit and delete during a reload of the open conversation: the message is found in the
		// engine's new list only when the page can tell which entry it is.
		...(['missing', 'repeated'] as const).flatMap((ids) => [
			{
				action: 'delete',
				moment: 'during a reload',
				ids,
				async run({ chat, opening }: Page) {
					const reload = opening('c1');
					const removed = chat.removeMessage(3);
					reload.release();
					await removed;
				},
				log: [],
				open: 'c1',
				shown: ['a0', 'a1', 'a2', 'a3']
			},
			{
				action: 'edit',
				moment: 'during a reload',
				ids,
				async run({ chat, opening }: Page) {
					const reload = opening('c1');
					const edited = chat.editMessage(2, 'changed');
					reload.release();
					// A failed edit: the editor stays open.
					await expect(edited).rejects.toThrow();
				},
				log: [],
				open: 'c1',
				shown: ['a0', 'a1', 'a2', 'a3']
			}
		]),
		{
			action: 'delete',
			moment: 'during a reload',
			ids: 'distinct',
			async run({ chat, opening, store }) {
				store.c1!.messages.unshift({ id: 'earlier', role: 'user', content: 'earlier' });
				const reload = opening('c1');
				const removed = chat.removeMessage(3);
				reload.release();
				await removed;
			},
			log: ['delete c1/4'],
			open: 'c1',
			shown: ['earlier', 'a0', 'a1', 'a2']
		},
		// Messages sent in this session keep their local ids: they are found by their place.
		{
			action: 'delete',
			moment: 'during the reload after another delete',
			ids: 'session',
			async run({ chat, engine, hold }) {
				await chat.sendContent('hello');
				const reload = hold('c1');
				const first = chat.removeMessage(1);
				await vi.waitFor(() => expect(engine.getConversation).toHaveBeenCalled());
				const second = chat.removeMessage(0);
				reload.release();
				await Promise.all([first, second]);
			},
			log: ['send c1 hello {"system_prompt":"C1 PROMPT","temperature":1.5}', 'delete c1/1', 'delete c1/0'],
			open: 'c1',
			shown: []
		},
		{
			action: 'edit',
			moment: 'during the reload after a delete',
			ids: 'session',
			async run({ chat, engine, hold }) {
				await chat.sendContent('hello');
				const reload = hold('c1');
				const first = chat.removeMessage(1);
				await vi.waitFor(() => expect(engine.getConversation).toHaveBeenCalled());
				const second = chat.editMessage(0, 'hello edited');
				reload.release();
				await Promise.all([first, second]);
			},
			log: ['send c1 hello {"system_prompt":"C1 PROMPT","temperature":1.5}', 'delete c1/1', 'edit c1/0 hello edited'],
			open: 'c1',
			shown: ['hello edited']
		},
		{
			action: 'delete',
			moment: 'during a reload, an earlier message gone meanwhile',
			ids: 'session',
			async run({ chat, opening, store }) {
				await chat.sendContent('hello');
				// Someone else changed the conversation: nothing stands where "hello" stood.
				store.c1!.messages.splice(0);
				const reload = opening('c1');
				const removed = chat.removeMessage(0);
				reload.release();
				await removed;
			},
			log: ['send c1 hello {"system_prompt":"C1 PROMPT","temperature":1.5}'],
			open: 'c1',
			shown: []
		},
		// A message takes the settings of its own conversation.
		{
			action: 'send',
			moment: 'during a switch, the first conversation opened again',
			ids: 'distinct',
			async run({ chat, opening }) {
				const two = opening('c2');
				const sent = chat.sendContent('hello two');
				await chat.selectConversation('c1');
				two.release();
				await sent;
			},
			log: ['send c2 hello two {"top_p":0.5}'],
			open: 'c1',
			shown: ['a0', 'a1', 'a2', 'a3']
		},
		{
			action: 'send',
			moment: 'during a reload',
			ids: 'distinct',
			async run({ chat, opening }) {
				const reload = opening('c1');
				const sent = chat.sendContent('more');
				reload.release();
				await sent;
			},
			log: ['send c1 more {"system_prompt":"C1 PROMPT","temperature":1.5}'],
			open: 'c1',
			shown: ['a0', 'a1', 'a2', 'a3', 'more', 're: more']
		},
		// A failed load does not go back to a conversation deleted meanwhile.
		{
			action: 'send',
			moment: 'after a failed load whose way back was deleted',
			ids: 'distinct',
			async run({ chat, opening }) {
				const two = opening('c2');
				await chat.removeConversation({ id: 'c1', title: 'One' });
				await two.fail();
				expect(chat.activeConversationId).toBeNull();
				expect(chat.shownMessages).toEqual([]);
				await chat.sendContent('typed');
			},
			log: ['delete c1', 'create', 'update new {"title":"typed"}', 'send new typed {}'],
			open: 'new',
			shown: ['typed', 're: typed']
		},
		{
			action: 'suggestion',
			moment: 'after a failed load whose way back was deleted',
			ids: 'distinct',
			async run({ chat, opening }) {
				const two = opening('c2');
				await chat.removeConversation({ id: 'c1', title: 'One' });
				await two.fail();
				await chat.sendContent('Write a moody synth-pop track about city lights after midnight');
			},
			log: [
				'delete c1',
				'create',
				'update new {"title":"Write a moody synth-pop track about city lights af..."}',
				'send new Write a moody synth-pop track about city lights after midnight {}'
			],
			open: 'new',
			shown: ['Write a moody synth-pop track about city lights after midnight', 're: Write a moody synth-pop track about city lights after midnight']
		},
		{
			action: 'delete',
			moment: 'after a failed load',
			ids: 'repeated',
			async run({ chat, opening }) {
				const two = opening('c2');
				await two.fail();
				await chat.removeMessage(3);
			},
			log: ['delete c1/3'],
			open: 'c1',
			shown: ['a0', 'a1', 'a2']
		},
		{
			action: 'delete',
			moment: 'after the loading conversation is deleted',
			ids: 'distinct',
			async run({ chat, opening }) {
				const two = opening('c2');
				await chat.removeConversation({ id: 'c2', title: 'Two' });
				await two.release();
				await vi.waitFor(() => expect(chat.shownMessages).toHaveLength(4));
				await chat.removeMessage(3);
			},
			log: ['delete c2', 'delete c1/3'],
			open: 'c1',
			shown: ['a0', 'a1', 'a2']
		},
		{
			action: 'edit',
			moment: 'after the shown conversation is deleted during a reload',
			ids: 'distinct',
			async run({ chat, opening }) {
				const reload = opening('c1');
				const edited = chat.editMessage(0, 'changed');
				await chat.removeConversation({ id: 'c1', title: 'One' });
				reload.release();
				await expect(edited).rejects.toThrow();
				await vi.waitFor(() => expect(chat.shownMessages).toHaveLength(4));
			},
			log: ['delete c1'],
			open: 'c2',
			shown: ['b0', 'b1', 'b2', 'b3']
		},
		// An extraction shows its answer only over its own conversation.
		{
			action: 'extraction',
			moment: 'during a switch, another conversation shown',
			ids: 'distinct',
			async run({ chat, opening }) {
				const two = opening('c2');
				const extracted = chat.sendToEngineer();
				await chat.selectConversation('c3');
				two.release();
				await extracted;
				expect([chat.extractOpen, chat.extracted, chat.errorText, chat.isExtracting]).toEqual([false, null, null, false]);
				// The agent's prompt went with Two's own settings; Three's are untouched.
				expect(chat.overrides).toEqual({});
			},
			log: [`update c2 {"overrides":{"top_p":0.5,"system_prompt":"${ENGINEER_HINT}"}}`],
			open: 'c3',
			shown: ['c0', 'c1', 'c2', 'c3']
		},
		{
			action: 'extraction',
			moment: 'during a switch whose load fails',
			ids: 'distinct',
			async run({ chat, opening }) {
				const two = opening('c2');
				const extracted = chat.extractToStudio();
				await chat.selectConversation('c3');
				two.fail();
				await extracted;
				expect([chat.extractOpen, chat.errorText, chat.isExtracting]).toEqual([false, null, false]);
			},
			log: [],
			open: 'c3',
			shown: ['c0', 'c1', 'c2', 'c3']
		},
		{
			action: 'extraction',
			moment: 'during a reload',
			ids: 'missing',
			async run({ chat, opening }) {
				const reload = opening('c1');
				const extracted = chat.extractToStudio();
				reload.release();
				await extracted;
				expect(chat.extracted).toEqual({ genre: 'c1' });
				expect(chat.extractOpen).toBe(true);
			},
			log: ['extract c1'],
			open: 'c1',
			shown: ['a0', 'a1', 'a2', 'a3']
		},
		{
			action: 'agent change',
			moment: 'during a switch, another conversation shown',
			ids: 'distinct',
			async run({ chat, opening }) {
				const two = opening('c2');
				chat.selectAgent('engineer');
				await chat.selectConversation('c3');
				two.release();
				await settle();
				expect(chat.overrides).toEqual({});
				await chat.sendContent('three');
			},
			log: [`update c2 {"overrides":{"top_p":0.5,"system_prompt":"${ENGINEER_HINT}"}}`, 'send c3 three {}'],
			open: 'c3',
			shown: ['c0', 'c1', 'c2', 'c3', 'three', 're: three']
		},
		{
			action: 'agent change',
			moment: 'during a reload',
			ids: 'distinct',
			async run({ chat, opening }) {
				const reload = opening('c1');
				chat.selectAgent('engineer');
				reload.release();
				await settle();
				await chat.sendContent('hi');
			},
			log: [
				`update c1 {"overrides":{"system_prompt":"${ENGINEER_HINT}","temperature":1.5}}`,
				`send c1 hi {"system_prompt":"${ENGINEER_HINT}","temperature":1.5}`
			],
			open: 'c1',
			shown: ['a0', 'a1', 'a2', 'a3', 'hi', 're: hi']
		}
	];

	it.each(rows.map((row) => [`${row.action} ${row.moment} (${row.ids} ids)`, row] as const))('%s', async (_, row) => {
		const p = await page(row.ids === 'session' ? 'distinct' : row.ids, row.ids === 'session' ? [] : undefined);
		await row.run(p);
		await settle();
		expect(p.log).toEqual(row.log);
		expect(p.chat.activeConversationId).toBe(row.open);
		expect(p.shown()).toEqual(row.shown);
		p.chat.leave();
	});
});
