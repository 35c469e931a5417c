// The generation models the engine offers.

import { get } from '../request';

export const getModels = () =>
	get('/models');
