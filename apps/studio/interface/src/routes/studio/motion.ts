// Transition lengths that honour the user's wish for reduced motion.

const reduced = () =>
	typeof window !== 'undefined' &&
	typeof window.matchMedia === 'function' &&
	window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** `ms`, or 0 when the user asks for reduced motion. */
export const motion = (ms: number): number => (reduced() ? 0 : ms);
