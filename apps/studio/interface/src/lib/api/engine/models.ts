// The generation models the engine offers.

import { readFlag, readId, readListOf, readNumber, readRecord, readText, readTextList, nested } from '../read';
import { get } from '../request';
import type { ModelInfo, ModelsAnswer } from '../types';

/** A model record, or null when the value is no record. */
export const readModel = (value: unknown): ModelInfo | null =>
	readRecord(value, {
		id: readId,
		name: readText,
		version: readText,
		description: readText,
		status: readText,
		max_duration_seconds: readNumber,
		supports_lyrics: readFlag,
		capabilities: readTextList
	});

/** The engine's models: the entries of its list that are records, its default and ACE-Step's state. */
export const readModelsAnswer = (value: unknown): ModelsAnswer | null =>
	readRecord(value, {
		models: (list) => readListOf(list, readModel),
		default_model: readId,
		ace_step: nested({ available: readFlag })
	});

/** The ids of a server's models: each entry's id (text or number), in order. */
export const readModelIds = (value: unknown): string[] => readModelsAnswer(value)?.models?.flatMap((m) => (m.id ? [m.id] : [])) ?? [];

export const getModels = () =>
	get('/models');
