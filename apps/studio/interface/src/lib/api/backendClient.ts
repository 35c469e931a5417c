// The one module through which pages and stores reach the engine service and the desktop
// host. Behind it, each job has its own file:
//   host.ts              the desktop host (isDesktop, invokeHost, the host commands used here)
//   connection.svelte.ts the connection state and its monitor
//   request.ts           the request layer (engineRequest, absoluteUrl, ApiError)
//   engine/*.ts          one function per engine endpoint, grouped by resource
//   types.ts, records.ts the engine's records, and the readers of their fall-back fields
//   read.ts              the small readers the decoders beside each endpoint are built from

export type * from './types';
export * from './records';
export * from './read';
export { API_PREFIX, DEFAULT_ENGINE_URL } from './config';
export { isDesktop, invokeHost } from './host';
export {
	CONNECTED_INTERVAL_MS,
	RETRY_INTERVAL_MS,
	HEALTH_TIMEOUT_MS,
	connectionStore,
	createConnectionStore,
	getConnectionStatus,
	getConnectionUrl,
	getConnectionError,
	getLastChecked,
	resolveBaseUrl,
	startConnectionMonitor,
	stopConnectionMonitor,
	checkConnection,
	engineUrlSettled,
	type ConnectionStatus,
	type ConnectionState
} from './connection.svelte';
export { ApiError, absoluteUrl, engineBaseUrl, engineRequest } from './request';
export * from './engine/conversations';
export * from './engine/chat';
export * from './engine/jobs';
export * from './engine/tracks';
export * from './engine/sessions';
export * from './engine/settings';
export * from './engine/models';
export * from './engine/system';
export * from './engine/servers';
export * from './engine/sharing';
