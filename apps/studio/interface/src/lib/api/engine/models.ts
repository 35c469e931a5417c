// The generation models the engine offers.

import { get } from '../request';
import type { ModelInfo } from '../types';

export const getModels = () =>
	get<{ models?: ModelInfo[]; default_model?: string; ace_step?: { available?: boolean } }>('/models');
