// The engine's settings.

import { get, send } from '../request';
import { fieldsOf, readFlag, readNumber, readRecord, readText, type Shape } from '../read';
import type { EngineSettings } from '../types';

const settingsShape: Shape<EngineSettings> = {
	default_duration: readNumber,
	default_tempo: readNumber,
	default_genre: readText,
	default_mood: readText,
	waveform_color: readText,
	library_view: readText,
	library_sort_by: readText,
	library_sort_order: readText,
	default_instrumental: readFlag,
	auto_play_generated: readFlag,
	show_advanced_params: readFlag,
	notify_job_complete: readFlag,
	notify_job_failed: readFlag,
	generation_backend: readText,
	ace_music_api_key: readText,
	default_model_id: readText
};

/**
 * The settings record, or null when the value is no record. Keys the interface does not know
 * are kept as they came, so that saving the whole copy sends them back unchanged.
 */
export function readSettings(value: unknown): EngineSettings | null {
	const fields = fieldsOf(value);
	if (fields === null) return null;
	const others = Object.entries(fields).filter(([key]) => !Object.hasOwn(settingsShape, key));
	return { ...Object.fromEntries(others), ...readRecord(fields, settingsShape) };
}

export const getSettings = () => get('/settings');
export const updateSettings = (changes: EngineSettings) => send('PUT', '/settings', changes);
