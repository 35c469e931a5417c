// Sharing the engine with other machines: its access mode and API key.

import { get, send } from '../request';
import type { SharingConfig } from '../types';

export const getServerConfig = () => get<SharingConfig>('/server-config');
export const updateServerConfig = (changes: { auth_mode: string }) =>
	send<SharingConfig>('PUT', '/server-config', changes);
export const generateServerApiKey = () => send<{ api_key?: string }>('POST', '/server-config/generate-api-key');
