// Sharing the engine with other machines: its access mode and API key.

import { fieldsOf, readFlag, readNumber, readRecord, readText } from '../read';
import { get, send } from '../request';
import type { SharingConfig } from '../types';

/** The sharing configuration, or null when the value is no record. */
export const readSharingConfig = (value: unknown): SharingConfig | null =>
	readRecord(value, {
		auth_mode: readText,
		access_url: readText,
		local_ip: readText,
		host: readText,
		port: readNumber,
		api_key: readText,
		api_key_set: readFlag
	});

/** The new key a regeneration answers: a text, the empty one included; else undefined (the call has failed). */
export const readNewApiKey = (value: unknown): string | undefined => readText(fieldsOf(value)?.api_key);

export const getServerConfig = () => get('/server-config');
export const updateServerConfig = (changes: { auth_mode: string }) =>
	send('PUT', '/server-config', changes);
export const generateServerApiKey = () => send('POST', '/server-config/generate-api-key');
