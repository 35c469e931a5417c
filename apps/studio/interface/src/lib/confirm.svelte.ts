// In-page yes/no questions. The desktop window has no page-level confirm(), so every
// destructive action asks through here; the root layout shows one question at a time.

export interface ConfirmOptions {
	title?: string;
	message: string;
	confirmLabel?: string;
	cancelLabel?: string;
	/** Marks the yes-answer as destructive (red button; the focus starts on "Cancel"). */
	danger?: boolean;
}

export interface ConfirmRequest extends Required<ConfirmOptions> {
	id: number;
	resolve: (answer: boolean) => void;
}

const pending: ConfirmRequest[] = $state([]);
let nextId = 1;

/** Asks a yes/no question; settles with true only when the user agrees. */
export function askConfirm(options: ConfirmOptions | string): Promise<boolean> {
	const o = typeof options === 'string' ? { message: options } : options;
	return new Promise<boolean>((resolve) => {
		pending.push({
			id: nextId++,
			title: o.title ?? 'Are you sure?',
			message: o.message,
			confirmLabel: o.confirmLabel ?? 'Confirm',
			cancelLabel: o.cancelLabel ?? 'Cancel',
			danger: o.danger ?? false,
			resolve
		});
	});
}

/** The question on screen, if any. */
export const confirmState = {
	get current(): ConfirmRequest | null {
		return pending[0] ?? null;
	}
};

/** Answers the question on screen; the next one waiting (if any) shows after it. */
export function answerConfirm(answer: boolean): void {
	const request = pending.shift();
	request?.resolve(answer);
}
