// Generation servers.

import { get, send, seg } from '../request';
import type { EngineId } from '../types';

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
