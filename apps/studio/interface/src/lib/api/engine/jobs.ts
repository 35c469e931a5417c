// Generation jobs.

import { toWireParams, type GenerationParams } from '$lib/studio/generationParams';
import { get, send, seg } from '../request';
import type { EngineId } from '../types';

export const generateMusic = (params: GenerationParams) =>
	send('POST', '/generate', { params: toWireParams(params), priority: 0 });

export const getJob = (id: EngineId) => get(`/jobs/${seg(id)}`);

export const cancelJob = (id: EngineId) => send('POST', `/jobs/${seg(id)}/cancel`);
