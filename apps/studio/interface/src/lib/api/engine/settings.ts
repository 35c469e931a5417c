// The engine's settings.

import { get, send } from '../request';
import type { EngineSettings } from '../types';

export const getSettings = () => get('/settings');
export const updateSettings = (changes: EngineSettings) => send('PUT', '/settings', changes);
