import { describe, expect, it, vi } from 'vitest';
import { listenAction, listenManyAction, type ListenDescriptor } from './listen';

type Returned = { update: (d: never) => void; destroy: () => void };

describe('listenAction', () => {
	it('forwards to the current handler, re-binds on a new type, and unbinds on destroy', () => {
		const el = document.createElement('button');
		const first = vi.fn();
		const second = vi.fn();
		const action = listenAction(el, { type: 'click', handler: first }) as unknown as Returned;
		el.click();
		action.update({ type: 'click', handler: second } as never);
		el.click();
		expect(first).toHaveBeenCalledTimes(1);
		expect(second).toHaveBeenCalledTimes(1);

		action.update({ type: 'keydown', handler: second } as never);
		el.click();
		el.dispatchEvent(new KeyboardEvent('keydown'));
		expect(second).toHaveBeenCalledTimes(2);

		action.destroy();
		el.dispatchEvent(new KeyboardEvent('keydown'));
		expect(second).toHaveBeenCalledTimes(2);
	});

	it('honours capture options when unbinding', () => {
		const el = document.createElement('div');
		const handler = vi.fn();
		const action = listenAction(el, { type: 'input', handler, options: { capture: true } }) as unknown as Returned;
		action.destroy();
		el.dispatchEvent(new Event('input'));
		expect(handler).not.toHaveBeenCalled();
	});
});

describe('listenManyAction', () => {
	it('binds every descriptor, swaps the list on update and removes it on destroy', () => {
		const el = document.createElement('input');
		const onInput = vi.fn();
		const onChange = vi.fn();
		const onKey = vi.fn();
		const list: ListenDescriptor[] = [
			{ type: 'input', handler: onInput },
			{ type: 'change', handler: onChange }
		];
		const action = listenManyAction(el, list) as unknown as Returned;
		el.dispatchEvent(new Event('input'));
		el.dispatchEvent(new Event('change'));
		action.update([{ type: 'keydown', handler: onKey }] as never);
		el.dispatchEvent(new Event('input'));
		el.dispatchEvent(new KeyboardEvent('keydown'));
		action.destroy();
		el.dispatchEvent(new KeyboardEvent('keydown'));
		expect([onInput.mock.calls.length, onChange.mock.calls.length, onKey.mock.calls.length]).toEqual([1, 1, 1]);
	});
});
