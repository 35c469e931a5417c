// Listener actions through which pages bind the events of their own elements.

import type { Action } from 'svelte/action';

export interface ListenDescriptor {
	type: string;
	handler: (event: Event) => void;
	options?: boolean | AddEventListenerOptions;
}

/** One listener; a new handler takes effect at once, a new type or options re-binds it. */
export const listenAction: Action<Element, ListenDescriptor> = (node, descriptor) => {
	let current = descriptor;
	const forward = (event: Event) => current.handler(event);
	node.addEventListener(current.type, forward, current.options);
	return {
		update(next: ListenDescriptor) {
			node.removeEventListener(current.type, forward, current.options);
			current = next;
			node.addEventListener(current.type, forward, current.options);
		},
		destroy() {
			node.removeEventListener(current.type, forward, current.options);
		}
	};
};

/** Several listeners, each bound directly; an update re-binds the whole list. */
export const listenManyAction: Action<Element, ListenDescriptor[]> = (node, descriptors) => {
	let current = descriptors;
	const bind = (list: ListenDescriptor[]) => list.forEach((d) => node.addEventListener(d.type, d.handler, d.options));
	const unbind = (list: ListenDescriptor[]) =>
		list.forEach((d) => node.removeEventListener(d.type, d.handler, d.options));
	bind(current);
	return {
		update(next: ListenDescriptor[]) {
			unbind(current);
			current = next;
			bind(current);
		},
		destroy() {
			unbind(current);
		}
	};
};
