// A single-page application: every route renders in the browser engine only.
export const ssr = false;
export const prerender = false;
