// The streamed chat reply: the event framing, the meaning of each event, and the helpers of
// a turn (message ids, the automatic title, the options sent with a message).

import { fieldsOf, readId, type ChatOverrides } from '$lib/api/backendClient';
import type { DeepReadonly } from '$lib/stores/store';

/** One server-sent event: its type ("message" when it names none) and its joined data lines. */
export interface StreamEvent {
	type: string;
	data: string;
}

/** The generation a reply proposed, and the job once the engine queued it. */
export interface GenerationCard {
	params: Record<string, unknown>;
	jobId: string | null;
	status: 'generating' | 'queued';
}

/**
 * Takes the complete events out of `buffer`. Events end at a blank line ("\n\n"; a carriage
 * return is no separator); what follows the last one is the rest, kept for the next chunk.
 */
export function parseEventBlocks(buffer: string): { events: StreamEvent[]; rest: string } {
	const pieces = buffer.split('\n\n');
	const rest = pieces.pop() ?? '';
	const events: StreamEvent[] = [];
	for (const piece of pieces) {
		if (piece.trim() === '') continue;
		let type: string | null = null;
		const data: string[] = [];
		for (const line of piece.split('\n')) {
			if (line.startsWith('event: ')) type = line.slice(7).trim();
			else if (line.startsWith('data: ')) data.push(line.slice(6));
		}
		if (data.length > 0) events.push({ type: type ?? 'message', data: data.join('\n') });
	}
	return { events, rest };
}

/** What a turn has received so far. */
export interface TurnProgress {
	replyText: string;
	toolCalls: Record<string, unknown>[];
	card: GenerationCard | null;
}

export const newTurnProgress = (): TurnProgress => ({ replyText: '', toolCalls: [], card: null });

/** An "error" event: the engine ended the turn with this text. */
export class StreamEventError extends Error {
	constructor(message: string) {
		super(message);
		this.name = 'StreamEventError';
	}
}

type Json = Record<string, unknown>;
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const firstText = (...values: unknown[]): string => values.map(text).find((t) => t !== '') ?? '';

/**
 * Applies one event to the turn. Answers what changed ('text', 'card' or nothing); an
 * "error" event throws `StreamEventError`. Data that is not a JSON object is skipped with a
 * console warning.
 */
export function applyStreamEvent(turn: TurnProgress, event: StreamEvent): 'text' | 'card' | null {
	let data: unknown;
	try {
		data = JSON.parse(event.data);
	} catch {
		data = undefined;
	}
	const fields = fieldsOf(data);
	if (fields === null) {
		console.warn('[Chat] Malformed SSE JSON, skipping event:', event.data.slice(0, 100));
		return null;
	}
	const message = fieldsOf(fields.message) ?? {};
	switch (event.type) {
		case 'message':
		case 'chunk':
			turn.replyText += firstText(fields.delta, fields.content, message.content);
			return 'text';
		case 'tool_call': {
			const params: Json = { ...(fieldsOf(fields.params) ?? fields) };
			turn.toolCalls.push(params);
			turn.card = { params, jobId: null, status: 'generating' };
			return 'card';
		}
		case 'generation_started': {
			if (!turn.card) return null;
			turn.card = {
				...turn.card,
				jobId: readId(fields.job_id) ?? null,
				status: 'queued'
			};
			return 'card';
		}
		case 'error':
			throw new StreamEventError(firstText(fields.error, fields.message) || 'Chat stream failed');
		case 'done': {
			const content = text(message.content);
			if (content !== '') turn.replyText = content;
			return null;
		}
		default:
			return null;
	}
}

/**
 * Reads an event stream to its end, decoding UTF-8 across chunk borders, and hands each
 * complete event to `onEvent` in order. An unterminated last event is dropped. When
 * `onEvent` throws, reading stops and the body is cancelled.
 */
export async function readEventStream(body: ReadableStream<Uint8Array>, onEvent: (event: StreamEvent) => void) {
	const reader = body.getReader();
	const decoder = new TextDecoder('utf-8');
	let buffer = '';
	try {
		for (;;) {
			const { done, value } = await reader.read();
			if (done) return;
			buffer += decoder.decode(value, { stream: true });
			const { events, rest } = parseEventBlocks(buffer);
			buffer = rest;
			for (const event of events) onEvent(event);
		}
	} catch (err) {
		reader.cancel().catch(() => {});
		throw err;
	}
}

/** The text on a generation card. */
export function cardCaption(card: DeepReadonly<GenerationCard>): string {
	return firstText(card.params.tags, card.params.genre) || 'Plove extracted generation parameters from chat.';
}

/** A new version-4 UUID for a local message. */
export function newMessageId(): string {
	const c = globalThis.crypto;
	try {
		if (typeof c.randomUUID === 'function') return c.randomUUID();
	} catch {
		// falls back to the random bytes below
	}
	const bytes = c.getRandomValues(new Uint8Array(16));
	bytes[6] = (bytes[6]! & 0x0f) | 0x40;
	bytes[8] = (bytes[8]! & 0x3f) | 0x80;
	const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
	return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export const NEW_CONVERSATION_TITLE = 'New Conversation';

/** The title a conversation gets from its first message. */
export function titleFromText(text: string): string {
	return text.slice(0, 50).trim() + (text.length > 50 ? '...' : '');
}

/** The model options sent with a message: the overrides that are set, and the auto-generate flag. */
export function chatOptions(overrides: DeepReadonly<ChatOverrides>, autoGenerate: boolean): Record<string, unknown> {
	const options: Record<string, unknown> = {};
	if (overrides.system_prompt) options.system_prompt = overrides.system_prompt;
	for (const key of ['temperature', 'top_p', 'max_tokens'] as const) {
		const value = overrides[key];
		if (value !== undefined && value !== null) options[key] = value;
	}
	if (autoGenerate) options.auto_generate = true;
	return options;
}
