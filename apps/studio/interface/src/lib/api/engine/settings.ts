// The engine's settings.

import { get, send } from '../request';
import type { EngineSettings } from '../types';

export const getSettings = () => get<EngineSettings>('/settings');
export const updateSettings = (changes: EngineSettings) => send<EngineSettings>('PUT', '/settings', changes);
