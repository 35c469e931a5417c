// The chat turn and the assistant's helpers that read or improve a request.

import { API_PREFIX } from '../config';
import { absoluteUrl, engineCredentials, send, seg } from '../request';
import { readFlag, readJoinedText, readNumber, readRecord, readText, readTexts } from '../read';
import type { CaptionEnhancement, EngineId, ExtractedParams } from '../types';

/** Parameters the assistant extracted, or null when the value is no record. */
export const readExtractedParams = (value: unknown): ExtractedParams | null =>
	readRecord(value, {
		genre: readText,
		mood: readText,
		tags: readJoinedText,
		lyrics: readText,
		explanation: readText,
		tempo: readNumber,
		duration: readNumber,
		instrumental: readFlag
	});

/** An improved caption and its suggestions, or null when the value is no record. */
export const readCaptionEnhancement = (value: unknown): CaptionEnhancement | null =>
	readRecord(value, { enhanced_caption: readText, suggestions: readTexts });

/** Sends one chat message; answers the streamed reply itself, whatever its status. */
export async function sendChatMessage(
	id: EngineId,
	content: string,
	options: Record<string, unknown> = {},
	signal?: AbortSignal
): Promise<Response> {
	const url = absoluteUrl(`${API_PREFIX}/conversations/${seg(id)}/messages`);
	console.debug('[backend] sendChatMessage url:', url);
	let res: Response;
	try {
		res = await fetch(url, {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' },
			body: JSON.stringify({ content, role: 'user', ...options }),
			credentials: engineCredentials(),
			signal
		});
	} catch (err) {
		console.error('[backend] sendChatMessage error:', err);
		throw err;
	}
	console.debug('[backend] sendChatMessage response:', res.status);
	if (res.body) {
		try {
			res.body.getReader().releaseLock();
			return res;
		} catch {
			console.warn('[backend] response.body.getReader() failed, wrapping response');
		}
	}
	const text = await res.text();
	return new Response(text, { status: res.status, statusText: res.statusText, headers: res.headers });
}

export const extractParams = (id: EngineId, body?: Record<string, unknown>) =>
	send('POST', `/conversations/${seg(id)}/extract-params`, body ?? {});

export const enhanceCaption = (body: { caption?: string; genre?: string; mood?: string }) =>
	send('POST', '/enhance-caption', body);
