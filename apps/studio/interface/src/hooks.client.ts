import type { HandleClientError } from '@sveltejs/kit';

// Errors raised while loading a page go to the console; the error view shows the router's
// own status and message.
export const handleError: HandleClientError = ({ error, status, message }) => {
	if (status !== 404) console.error(error);
	return { message };
};
