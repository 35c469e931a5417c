// Generation jobs.

import { toWireParams, type GenerationParams } from '$lib/studio/generationParams';
import { get, send, seg } from '../request';
import type { GenerationJob } from '../types';

export const generateMusic = (params: GenerationParams) =>
	send<GenerationJob>('POST', '/generate', { params: toWireParams(params), priority: 0 });

export const getJob = (id: string) => get<GenerationJob>(`/jobs/${seg(id)}`);

export const cancelJob = (id: string) => send<GenerationJob>('POST', `/jobs/${seg(id)}/cancel`);
