// "Only the newest answer applies": the one way a page drops the answers of requests that a
// later request has overtaken (a list read again, another conversation opened, a new search).

export interface NewestRequest {
	/** No later request has started since this one. */
	readonly current: boolean;
	/**
	 * For requests whose answers all count until a newer one is shown (a refresh): true, and
	 * this answer counts as shown, unless the answer of a later request was shown already.
	 */
	apply(): boolean;
}

export interface Newest {
	/** A request starts. */
	start(): NewestRequest;
	/** Every request under way is overtaken (the page is left, its list is emptied). */
	drop(): void;
}

export function newestAnswer(): Newest {
	let started = 0;
	let shown = 0;
	return {
		start() {
			const ticket = ++started;
			return {
				get current() {
					return ticket === started;
				},
				apply() {
					if (ticket <= shown) return false;
					shown = ticket;
					return true;
				}
			};
		},
		drop() {
			started++;
			shown = started;
		}
	};
}
