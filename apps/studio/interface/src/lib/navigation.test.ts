import { describe, expect, it } from 'vitest';
import { NAV_TABS, isTabActive, shortcutFor } from './navigation';

function key(k: string, mods: Partial<Record<'ctrl' | 'meta' | 'alt' | 'shift', boolean>> = {}, target: EventTarget | null = document.body) {
	return { key: k, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, altKey: !!mods.alt, shiftKey: !!mods.shift, target };
}

describe('shortcutFor', () => {
	const input = document.createElement('input');
	const area = document.createElement('textarea');
	const select = document.createElement('select');
	const editable = document.createElement('div');
	editable.contentEditable = 'true';
	// jsdom does not compute isContentEditable; the browser does.
	Object.defineProperty(editable, 'isContentEditable', { value: true });
	const button = document.createElement('button');

	it.each([
		{ name: 'space on a button toggles playback', ev: key(' ', {}, button), want: { kind: 'toggle-playback' } },
		{ name: 'space while typing does nothing', ev: key(' ', {}, input), want: null },
		{ name: 'digit 3 opens the library', ev: key('3'), want: { kind: 'navigate', path: '/library' } },
		{ name: 'digit 6 opens help', ev: key('6'), want: { kind: 'navigate', path: '/help' } },
		{ name: 'digit in an input types', ev: key('3', {}, input), want: null },
		{ name: 'digit in a text area types', ev: key('3', {}, area), want: null },
		{ name: 'digit on a select types', ev: key('3', {}, select), want: null },
		{ name: 'digit in editable content types', ev: key('3', {}, editable), want: null },
		{ name: 'shift+3 does nothing', ev: key('3', { shift: true }), want: null },
		{ name: 'alt+3 does nothing', ev: key('3', { alt: true }), want: null },
		{ name: 'ctrl+3 does nothing', ev: key('3', { ctrl: true }), want: null },
		{ name: 'digits 0, 7 do nothing', ev: key('0'), want: null },
		{ name: 'digit 7 does nothing', ev: key('7'), want: null },
		{ name: 'ctrl+n opens the studio while typing', ev: key('n', { ctrl: true }, area), want: { kind: 'navigate', path: '/studio' } },
		{ name: 'meta+g opens the studio', ev: key('g', { meta: true }), want: { kind: 'navigate', path: '/studio' } },
		{ name: 'ctrl+shift+N does nothing', ev: key('N', { ctrl: true, shift: true }), want: null },
		{ name: 'ctrl+shift+H opens help while typing', ev: key('H', { ctrl: true, shift: true }, input), want: { kind: 'navigate', path: '/help' } },
		{ name: 'ctrl+h without shift does nothing', ev: key('h', { ctrl: true }), want: null },
		{ name: 'escape while typing', ev: key('Escape', {}, input), want: { kind: 'escape' } },
		{ name: 'plain letters do nothing', ev: key('n'), want: null }
	])('$name', ({ ev, want }) => {
		expect(shortcutFor(ev)).toEqual(want);
	});
});

describe('isTabActive', () => {
	it('marks the tab whose route the path begins with, and none on "/"', () => {
		const active = (path: string) => NAV_TABS.filter((t) => isTabActive(t, path)).map((t) => t.label);
		expect(active('/studio')).toEqual(['Studio']);
		expect(active('/publish/anything')).toEqual(['Publish']);
		expect(active('/')).toEqual([]);
		expect(active('/setup')).toEqual([]);
	});
});
