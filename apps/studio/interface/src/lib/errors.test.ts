import { describe, expect, it } from 'vitest';
import { ApiError } from '$lib/api/backendClient';
import { errorMessage } from './errors';

describe('errorMessage', () => {
	it.each([
		{ name: 'an error', err: new Error('disk full'), expected: 'disk full' },
		{ name: 'an engine refusal', err: new ApiError(409, 'Title taken', 'u'), expected: 'Title taken' },
		{ name: 'an engine refusal without body', err: new ApiError(500, '', 'u'), expected: 'API 500 from u' },
		{ name: 'a thrown text', err: 'no route', expected: 'no route' },
		{ name: 'an object with a message', err: { message: 'from host' }, expected: 'from host' },
		{ name: 'an empty message', err: new Error(''), expected: 'Fallback' },
		{ name: 'an object without message', err: { code: 1 }, expected: 'Fallback' },
		{ name: 'a non-text message', err: { message: 42 }, expected: 'Fallback' },
		{ name: 'nothing', err: undefined, expected: 'Fallback' },
		{ name: 'null', err: null, expected: 'Fallback' }
	])('$name', ({ err, expected }) => {
		expect(errorMessage(err, 'Fallback')).toBe(expected);
	});

	it('answers an empty text when there is neither message nor fallback', () => {
		expect(errorMessage({})).toBe('');
	});
});
