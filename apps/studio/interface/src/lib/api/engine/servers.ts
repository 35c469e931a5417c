// Generation servers.

import { get, send, seg } from '../request';
import { readFlag, readId, readListOf, readNumber, readRecord, readText, readTextList, type Shape } from '../read';
import type { EngineId, GenerationServer, ServerHealthResult } from '../types';

const serverShape: Shape<GenerationServer> = {
	id: readId,
	name: readText,
	url: readText,
	api_key: readText,
	max_concurrent: readNumber,
	priority: readNumber,
	enabled: readFlag,
	is_default: readFlag,
	is_preset: readFlag,
	health_status: readText,
	last_error: readText,
	last_health_check: readText,
	capabilities: readTextList,
	active_jobs: readNumber
};

/** A server record, or null when the value is no record. */
export const readServer = (value: unknown): GenerationServer | null => readRecord(value, serverShape);

/** The servers of `{servers: [...]}`: the entries that are records; else none. */
export const readServerList = (value: unknown): GenerationServer[] =>
	readRecord(value, { servers: (list) => readListOf(list, readServer) })?.servers ?? [];

const healthShape: Shape<ServerHealthResult> = {
	health_status: readText,
	last_error: readText,
	last_health_check: readText
};

/** A server test's result, or null when the value is no record. */
export const readHealthResult = (value: unknown): ServerHealthResult | null => readRecord(value, healthShape);

/** The results of checking every server: the entries that are records naming a server. */
export const readCheckAllResults = (value: unknown): (ServerHealthResult & { server_id: string })[] =>
	readRecord(value, {
		results: (list) =>
			readListOf(list, (entry) => {
				const result = readRecord(entry, { ...healthShape, server_id: readId });
				return result?.server_id === undefined ? null : { ...result, server_id: result.server_id };
			})
	})?.results ?? [];

export interface ServerFields {
	name?: string;
	url?: string;
	api_key?: string;
	max_concurrent?: number;
	priority?: number;
}

export const listServers = () => get('/servers');
export const addServer = (body: ServerFields) => send('POST', '/servers', body);
export const updateServer = (id: EngineId, changes: ServerFields | { enabled: boolean }) =>
	send('PATCH', `/servers/${seg(id)}`, changes);
export const deleteServer = (id: EngineId) => send('DELETE', `/servers/${seg(id)}`);
export const testServer = (id: EngineId) => send('POST', `/servers/${seg(id)}/test`);
export const listServerModels = (id: EngineId) => get(`/servers/${seg(id)}/models`);
export const setDefaultServer = (id: EngineId) => send('POST', `/servers/${seg(id)}/set-default`);
export const addCloudPreset = () => send('POST', '/servers/add-preset/ace-music-cloud');
export const checkAllServers = () =>
	send(
		'POST',
		'/servers/check-all'
	);
