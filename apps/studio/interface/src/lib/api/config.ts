// Where the engine lives and where its API begins.

export const DEFAULT_ENGINE_URL = 'http://localhost:8000';
export const API_PREFIX = '/api/v1/studio';
