// Script-driven transitions do not see the style sheet's reduced-motion rule: they ask here.

const reduced = (): boolean =>
	typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

/** A transition's duration or delay in ms, or 0 when the user asks for reduced motion. */
export const motion = (ms: number): number => (reduced() ? 0 : ms);
