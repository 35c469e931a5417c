// The engine's machine: GPU status, statistics and updates.

import { get } from '../request';
import type { EngineStats, GpuStatus, UpdateInfo } from '../types';

export const getGpuStatus = () => get<GpuStatus>('/gpu-status');
export const getStats = () => get<EngineStats>('/stats');
export const checkUpdates = () => get<UpdateInfo>('/check-updates');
