import { describe, expect, it } from 'vitest';
import { defaultGenerationParams } from '$lib/studio/generationParams';
import { extractionPreset, formFromOverrides, overridesFromForm, shownValue } from './settings';

describe('the settings form', () => {
	const form = (o: Partial<Parameters<typeof overridesFromForm>[0]>) => ({
		systemPrompt: '',
		temperature: '',
		topP: '',
		maxTokens: '',
		...o
	});

	it.each([
		['all empty', form({}), {}],
		['a blank prompt is left out', form({ systemPrompt: '   ' }), {}],
		['the prompt is trimmed', form({ systemPrompt: '  Be brief. ' }), { system_prompt: 'Be brief.' }],
		['numbers as numbers', form({ temperature: '0.7', topP: '0.9', maxTokens: '2048' }), { temperature: 0.7, top_p: 0.9, max_tokens: 2048 }],
		['a value outside the range is passed on', form({ temperature: '5' }), { temperature: 5 }],
		['zero is a value', form({ topP: '0' }), { top_p: 0 }]
	])('%s', (_, input, expected) => {
		expect(overridesFromForm(input)).toEqual(expected);
	});

	it('fills the fields from the overrides and back', () => {
		const o = { system_prompt: 'p', temperature: 0.5, max_tokens: 64 };
		expect(formFromOverrides(o)).toEqual({ systemPrompt: 'p', temperature: '0.5', topP: '', maxTokens: '64' });
		expect(overridesFromForm(formFromOverrides(o))).toEqual(o);
	});
});

describe('extractionPreset', () => {
	const studio = {
		...defaultGenerationParams(),
		lyrics: 'old lyrics',
		tags: 'old tags',
		genre: 'old genre',
		mood: 'old mood',
		tempo: 90,
		duration: 45,
		instrumental: true
	};

	it.each([
		['every value extracted', { lyrics: 'la', tags: 't', genre: 'rock', mood: 'dark', tempo: 128, duration: 30, instrumental: false }, { lyrics: 'la', tags: 't', genre: 'rock', mood: 'dark', tempo: 128, duration: 30, instrumental: false }],
		['absent and null values keep the studio\'s', { genre: null, tempo: null }, { lyrics: 'old lyrics', tags: 'old tags', genre: 'old genre', mood: 'old mood', tempo: 90, duration: 45, instrumental: true }],
		['empty texts and a false flag replace', { lyrics: '', tags: '', instrumental: false }, { lyrics: '', tags: '', genre: 'old genre', mood: 'old mood', tempo: 90, duration: 45, instrumental: false }],
		['a tempo or duration of 0 replaces', { tempo: 0, duration: 0 }, { lyrics: 'old lyrics', tags: 'old tags', genre: 'old genre', mood: 'old mood', tempo: 0, duration: 0, instrumental: true }]
	])('%s', (_, extracted, expected) => {
		expect(extractionPreset(extracted as never, studio)).toEqual(expected);
	});
});

describe('shownValue', () => {
	it.each([
		[undefined, '---'],
		[null, '---'],
		['', '---'],
		[0, '---'],
		['jazz', 'jazz'],
		[120, '120']
	])('%s', (value, shown) => expect(shownValue(value)).toBe(shown));
});
