import { afterEach, describe, expect, it, vi } from 'vitest';
import {
	applyStreamEvent,
	cardCaption,
	chatOptions,
	newMessageId,
	newTurnProgress,
	parseEventBlocks,
	readEventStream,
	StreamEventError,
	titleFromText,
	type StreamEvent
} from './stream';

describe('parseEventBlocks', () => {
	it.each([
		['one event with its type', 'event: chunk\ndata: {"delta":"a"}\n\n', [{ type: 'chunk', data: '{"delta":"a"}' }], ''],
		['no type line gives "message"', 'data: {}\n\n', [{ type: 'message', data: '{}' }], ''],
		['the unterminated rest is kept', 'data: 1\n\ndata: 2\n', [{ type: 'message', data: '1' }], 'data: 2\n'],
		['a half separator stays in the rest', 'data: 1\n', [], 'data: 1\n'],
		['several data lines are joined by a line feed', 'data: {"a":\ndata: 1}\n\n', [{ type: 'message', data: '{"a":\n1}' }], ''],
		['the last type line wins, trimmed', 'event: a\nevent:  b  \ndata: x\n\n', [{ type: 'b', data: 'x' }], ''],
		['a data text keeps its blanks', 'data:  padded \n\n', [{ type: 'message', data: ' padded ' }], ''],
		['an event without data is dropped', 'event: done\n\n', [], ''],
		['"data:" without the blank is ignored', 'data:{"a":1}\n\n', [], ''],
		['"event:" without the blank is ignored', 'event:chunk\ndata: 1\n\n', [{ type: 'message', data: '1' }], ''],
		['comment, id and retry lines are ignored', ': hi\nid: 4\nretry: 10\ndata: 1\n\n', [{ type: 'message', data: '1' }], ''],
		['CRLF separators give no event', 'data: 1\r\n\r\ndata: 2\r\n\r\n', [], 'data: 1\r\n\r\ndata: 2\r\n\r\n'],
		['blank pieces are skipped', '\n\n\n\ndata: 1\n\n', [{ type: 'message', data: '1' }], '']
	])('%s', (_, buffer, events, rest) => {
		expect(parseEventBlocks(buffer)).toEqual({ events, rest });
	});
});

/** A body that delivers the given byte chunks, in order. */
function body(chunks: Uint8Array[]) {
	return new ReadableStream<Uint8Array>({
		start(c) {
			for (const chunk of chunks) c.enqueue(chunk);
			c.close();
		}
	});
}

const bytes = (text: string) => new TextEncoder().encode(text);

async function readAll(chunks: Uint8Array[]) {
	const events: StreamEvent[] = [];
	await readEventStream(body(chunks), (e) => events.push(e));
	return events;
}

describe('readEventStream', () => {
	it('joins events split across reads, and a character split across chunks', async () => {
		const raw = bytes('event: chunk\ndata: {"delta":"h\u00e9 \ud83c\udfb5"}\n\nevent: done\ndata: {}\n\n');
		const cuts = [3, raw.indexOf(0xc3) + 1, raw.indexOf(0xf0) + 2, raw.length - 1];
		const chunks = [0, ...cuts].map((start, i) => raw.slice(start, [...cuts, raw.length][i]));
		expect(await readAll(chunks)).toEqual([
			{ type: 'chunk', data: '{"delta":"h\u00e9 \ud83c\udfb5"}' },
			{ type: 'done', data: '{}' }
		]);
	});

	it('drops an unterminated last event', async () => {
		expect(await readAll([bytes('data: 1\n\ndata: 2\n')])).toEqual([{ type: 'message', data: '1' }]);
	});

	it('stops and cancels the body when an event fails the turn', async () => {
		const cancel = vi.fn();
		const stream = new ReadableStream<Uint8Array>({
			start: (c) => c.enqueue(bytes('data: 1\n\ndata: 2\n\n')),
			cancel
		});
		const seen: string[] = [];
		const reading = readEventStream(stream, (e) => {
			seen.push(e.data);
			throw new StreamEventError('stop');
		});
		await expect(reading).rejects.toThrow('stop');
		expect(seen).toEqual(['1']);
		expect(cancel).toHaveBeenCalled();
	});
});

describe('applyStreamEvent', () => {
	afterEach(() => vi.restoreAllMocks());
	const ev = (type: string, data: unknown): StreamEvent => ({ type, data: JSON.stringify(data) });

	it.each([
		['"chunk" with delta', [ev('chunk', { delta: 'a' })], 'a'],
		['"message" with content', [ev('message', { content: 'b' })], 'b'],
		['message.content', [ev('chunk', { message: { content: 'c' } })], 'c'],
		['the first non-empty wins', [ev('chunk', { delta: '', content: 'd', message: { content: 'x' } })], 'd'],
		['all empty add nothing', [ev('chunk', { delta: 'a' }), ev('chunk', {})], 'a'],
		['"done" with a text replaces', [ev('chunk', { delta: 'streamed' }), ev('done', { message: { content: 'final' } })], 'final'],
		['"done" with an empty text keeps', [ev('chunk', { delta: 'streamed' }), ev('done', { message: { content: '' } })], 'streamed'],
		['other types are ignored', [ev('chunk', { delta: 'a' }), ev('progress', { delta: 'zz' })], 'a']
	])('%s', (_, events, reply) => {
		const turn = newTurnProgress();
		for (const e of events) applyStreamEvent(turn, e);
		expect(turn.replyText).toBe(reply);
	});

	it('skips data that is not a JSON object with one warning of at most 100 characters', () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const turn = newTurnProgress();
		const long = 'x'.repeat(150);
		expect(applyStreamEvent(turn, { type: 'chunk', data: long })).toBeNull();
		expect(applyStreamEvent(turn, { type: 'chunk', data: '"text"' })).toBeNull();
		expect(warn.mock.calls).toEqual([
			['[Chat] Malformed SSE JSON, skipping event:', 'x'.repeat(100)],
			['[Chat] Malformed SSE JSON, skipping event:', '"text"']
		]);
		applyStreamEvent(turn, ev('chunk', { delta: 'later' }));
		expect(turn.replyText).toBe('later');
	});

	it('tool calls: the card of the last one, queued only once it exists', () => {
		const turn = newTurnProgress();
		expect(applyStreamEvent(turn, ev('generation_started', { job_id: 'j0' }))).toBeNull();
		expect(turn.card).toBeNull();
		applyStreamEvent(turn, ev('tool_call', { params: { genre: 'rock' } }));
		applyStreamEvent(turn, ev('tool_call', { tags: 'lofi' }));
		expect(turn.card).toEqual({ params: { tags: 'lofi' }, jobId: null, status: 'generating' });
		applyStreamEvent(turn, ev('generation_started', { job_id: '' }));
		expect(turn.card).toMatchObject({ jobId: null, status: 'queued' });
		applyStreamEvent(turn, ev('generation_started', { job_id: { id: 'j' } }));
		expect(turn.card).toMatchObject({ jobId: null, status: 'queued' });
		applyStreamEvent(turn, ev('generation_started', { job_id: 7 }));
		expect(turn.card).toMatchObject({ jobId: '7', status: 'queued' });
		applyStreamEvent(turn, ev('generation_started', { job_id: 'j1' }));
		expect(turn.card).toMatchObject({ jobId: 'j1', status: 'queued' });
		expect(turn.toolCalls).toEqual([{ genre: 'rock' }, { tags: 'lofi' }]);
	});

	it.each([
		[{ error: 'boom', message: 'other' }, 'boom'],
		[{ message: 'quota' }, 'quota'],
		[{}, 'Chat stream failed']
	])('an "error" event %j fails the turn with %s', (data, text) => {
		expect(() => applyStreamEvent(newTurnProgress(), ev('error', data))).toThrow(new StreamEventError(text));
	});
});

describe('turn helpers', () => {
	afterEach(() => vi.unstubAllGlobals());

	it.each([
		['a short text', 'hello', 'hello'],
		['exactly 50 characters', 'a'.repeat(50), 'a'.repeat(50)],
		['51 characters', 'b'.repeat(51), 'b'.repeat(50) + '...'],
		['a cut at a blank is trimmed', 'c'.repeat(49) + ' dddd', 'c'.repeat(49) + '...']
	])('titleFromText: %s', (_, text, title) => {
		expect(titleFromText(text)).toBe(title);
	});

	it.each([
		['nothing set', {}, false, {}],
		['an empty prompt is left out', { system_prompt: '' }, false, {}],
		['every set value', { system_prompt: 'p', temperature: 0, top_p: 0.9, max_tokens: 64 }, false, { system_prompt: 'p', temperature: 0, top_p: 0.9, max_tokens: 64 }],
		['auto-generate only when on', {}, true, { auto_generate: true }]
	])('chatOptions: %s', (_, overrides, auto, options) => {
		expect(chatOptions(overrides, auto)).toEqual(options);
	});

	it.each([
		[{ tags: 't', genre: 'g' }, 't'],
		[{ genre: 'g' }, 'g'],
		[{}, 'Plove extracted generation parameters from chat.']
	])('cardCaption %j', (params, caption) => {
		expect(cardCaption({ params, jobId: null, status: 'generating' })).toBe(caption);
	});

	const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

	it('newMessageId: the random UUID, or one made from random bytes', () => {
		expect(newMessageId()).toMatch(UUID4);
		const getRandomValues = <T extends ArrayBufferView>(a: T) => {
			(a as unknown as Uint8Array).fill(0xff);
			return a;
		};
		for (const randomUUID of [undefined, () => {
			throw new Error('insecure context');
		}]) {
			vi.stubGlobal('crypto', { randomUUID, getRandomValues });
			expect(newMessageId()).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
		}
	});
});
