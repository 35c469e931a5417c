// The engine's machine: GPU status, statistics and updates.

import { get } from '../request';

export const getGpuStatus = () => get('/gpu-status');
export const getStats = () => get('/stats');
export const checkUpdates = () => get('/check-updates');
