// Sharing the engine with other machines: its access mode and API key.

import { get, send } from '../request';

export const getServerConfig = () => get('/server-config');
export const updateServerConfig = (changes: { auth_mode: string }) =>
	send('PUT', '/server-config', changes);
export const generateServerApiKey = () => send('POST', '/server-config/generate-api-key');
