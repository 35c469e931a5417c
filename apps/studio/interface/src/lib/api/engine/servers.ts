// Generation servers.

import { get, send, seg } from '../request';
import type { GenerationServer, ServerHealthResult } from '../types';

export interface ServerFields {
	name?: string;
	url?: string;
	api_key?: string;
	max_concurrent?: number;
	priority?: number;
}

export const listServers = () => get<{ servers?: GenerationServer[] }>('/servers');
export const addServer = (body: ServerFields) => send<unknown>('POST', '/servers', body);
export const updateServer = (id: string, changes: ServerFields | { enabled: boolean }) =>
	send<unknown>('PATCH', `/servers/${seg(id)}`, changes);
export const deleteServer = (id: string) => send<unknown>('DELETE', `/servers/${seg(id)}`);
export const testServer = (id: string) => send<ServerHealthResult>('POST', `/servers/${seg(id)}/test`);
export const listServerModels = (id: string) => get<{ models?: { id?: string }[] }>(`/servers/${seg(id)}/models`);
export const setDefaultServer = (id: string) => send<unknown>('POST', `/servers/${seg(id)}/set-default`);
export const addCloudPreset = () => send<unknown>('POST', '/servers/add-preset/ace-music-cloud');
export const checkAllServers = () =>
	send<{ results?: { server_id?: string; health_status?: string; last_error?: string }[] }>(
		'POST',
		'/servers/check-all'
	);
