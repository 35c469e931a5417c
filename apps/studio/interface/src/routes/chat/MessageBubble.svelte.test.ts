import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { answerConfirm, confirmState } from '$lib/confirm.svelte';
import { laterCountOf, laterQuestion, messageClock, roleLabel } from './bubble';
import { renderMarkdown } from '$lib/markdown';
import MessageBubble from './MessageBubble.svelte';

describe('bubble rules', () => {
	it.each([
		[['user'], 'You'],
		[['assistant'], 'Plove'],
		[['tool'], 'System'],
		[[undefined], 'System']
	] as const)('roleLabel %j', ([role], label) => expect(roleLabel(role)).toBe(label));

	it.each([
		[5, 4, 0],
		[5, 3, 1],
		[5, 0, 4],
		[0, 2, 0],
		[5, -1, 0]
	])('laterCount of %i messages at %i is %i', (total, index, n) => expect(laterCountOf(total, index)).toBe(n));

	it.each([
		['delete', 1, 'Deleting this message will also remove all 1 message after it. Continue?'],
		['delete', 3, 'Deleting this message will also remove all 3 messages after it. Continue?'],
		['edit', 1, 'Editing this message will remove all 1 message after it (later messages depend on this one). Continue?'],
		['edit', 2, 'Editing this message will remove all 2 messages after it (later messages depend on this one). Continue?']
	] as const)('%s question for %i', (action, n, text) => expect(laterQuestion(action, n)).toBe(text));

	it('the time of `timestamp` wins over `created_at`; none gives the current time', () => {
		const at = (iso: string) => new Date(iso).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
		expect(messageClock('2026-01-01T08:05:00Z')).toBe(at('2026-01-01T08:05:00Z'));
		const now = new Date('2026-01-01T23:59:00Z');
		expect(messageClock(undefined, now)).toBe(at('2026-01-01T23:59:00Z'));
	});
});

const user = (content: string, extra = {}) => ({ id: 'm', role: 'user', content, ...extra });

/** Animation frames that run only when the test runs them, in order. */
function heldFrames(): FrameRequestCallback[] {
	const frames: FrameRequestCallback[] = [];
	vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
	vi.stubGlobal('cancelAnimationFrame', () => {});
	return frames;
}

/** A clock on which every block's conversion takes longer than a frame's budget. */
// Conversions that take no time: a frame's budget never runs out, whatever the machine's load.
function instantConversions() {
	vi.spyOn(performance, 'now').mockReturnValue(0);
}

function slowConversions() {
	let now = 0;
	vi.spyOn(performance, 'now').mockImplementation(() => (now += 100));
}

describe('MessageBubble', () => {
	afterEach(() => {
		vi.useRealTimers();
		vi.unstubAllGlobals();
		while (confirmState.current) answerConfirm(false);
	});

	async function hover(role = 'You message') {
		await fireEvent.pointerEnter(screen.getByRole('article', { name: role }));
	}

	it('renders Markdown and keeps nothing active of hostile content', () => {
		const hostile = [
			'# Title',
			'<img src=x onerror="window.__pwned=1">',
			'<script>window.__pwned=2</script>',
			'[click](javascript:window.__pwned=3)',
			'<style>body{display:none}</style>',
			'![remote](https://evil.example/x.png)',
			'<form action="https://evil.example"><input name=a></form>',
			'<a href="https://plovex.example/docs" onclick="x()">docs</a>'
		].join('\n\n');
		const { container } = render(MessageBubble, { message: { id: 'a', role: 'assistant', content: hostile } });
		const body = container.querySelector('.markdown')!;
		expect(body.querySelector('h1')?.textContent).toBe('Title');
		expect(body.querySelectorAll('script, style, form, input, iframe')).toHaveLength(0);
		expect([...body.querySelectorAll('*')].flatMap((el) => el.getAttributeNames().filter((n) => n.startsWith('on')))).toEqual([]);
		// Only the picture of the page's own origin stays, without its handler; the remote one is gone.
		expect([...body.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual(['x']);
		expect([...body.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'))).toEqual(['https://plovex.example/docs']);
		expect(body.querySelector('a[href]')).toHaveAttribute('target', '_blank');
	});

	it('the head: label, "(edited)", and no toolbar while streaming or without an index', async () => {
		render(MessageBubble, { message: { id: 's', role: 'assistant', content: 'growing', edited: true }, streaming: true });
		expect(screen.getByText('Plove')).toBeInTheDocument();
		expect(screen.getByText('(edited)')).toBeInTheDocument();
		await hover('Plove message');
		expect(screen.queryByRole('toolbar')).toBeNull();
	});

	it('by keyboard: the message takes the focus and shows its actions; Edit puts the focus in the editor', async () => {
		render(MessageBubble, { message: user('by keys'), index: 0, totalMessages: 1 });
		const article = screen.getByRole('article', { name: 'You message' });
		article.focus();
		expect(article).toHaveFocus();
		await tick();
		const actions = screen.getByRole('toolbar', { name: 'Message actions' });
		// The actions follow the message in the tab order, all three in the message itself.
		expect([...actions.querySelectorAll('button')].map((b) => b.getAttribute('aria-label'))).toEqual([
			'Copy message text',
			'Edit message',
			'Delete message'
		]);
		expect(article.contains(actions)).toBe(true);
		screen.getByRole('button', { name: 'Edit message' }).focus();
		await fireEvent.click(screen.getByRole('button', { name: 'Edit message' }));
		await vi.waitFor(() => expect(screen.getByRole('textbox', { name: 'Edit message content' })).toHaveFocus());
	});

	it('assistant messages have no Edit', async () => {
		render(MessageBubble, { message: { id: 'a', role: 'assistant', content: 'x' }, index: 0, totalMessages: 1 });
		await hover('Plove message');
		expect(screen.getByRole('toolbar', { name: 'Message actions' })).toBeInTheDocument();
		expect(screen.queryByRole('button', { name: 'Edit message' })).toBeNull();
	});

	it('tracks with one id, or none, are all listed', () => {
		const tracks = [{ id: '3', title: 'A' }, { id: '3', title: 'B' }, { title: 'C' }, { title: 'D' }];
		render(MessageBubble, { message: user('made', { tracks }), index: 0, totalMessages: 1 });
		expect(screen.getAllByRole('listitem').map((li) => li.textContent?.includes('\u266B'))).toHaveLength(4);
		for (const title of ['A', 'B', 'C', 'D']) expect(screen.getByText(title)).toBeInTheDocument();
	});

	it('an entry of the list that is no message holds its place without actions', async () => {
		render(MessageBubble, { message: { unreadable: true, content: '' }, index: 2, totalMessages: 3 });
		await hover('System message');
		expect(screen.queryByRole('toolbar')).toBeNull();
		expect(screen.queryByRole('button')).toBeNull();
	});

	it('copy falls back to the legacy command when the clipboard refuses, and still says "Copied!"', async () => {
		vi.stubGlobal('navigator', { clipboard: { writeText: vi.fn().mockRejectedValue(new Error('denied')) } });
		const exec = vi.fn(() => true);
		document.execCommand = exec;
		render(MessageBubble, { message: user('copy me'), index: 0, totalMessages: 1 });
		await hover();
		await fireEvent.click(screen.getByRole('button', { name: 'Copy message text' }));
		await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Copied!' })).toBeInTheDocument());
		expect(exec).toHaveBeenCalledWith('copy');
		expect(document.querySelector('textarea')).toBeNull(); // the helper field is gone again
	});

	it('delete of the last message asks nothing and takes two clicks; it disarms after 3 s or when the pointer leaves', async () => {
		vi.useFakeTimers();
		const ondelete = vi.fn();
		render(MessageBubble, { message: user('last'), index: 2, totalMessages: 3, ondelete });
		await hover();
		const del = () => screen.getByRole('button', { name: /delete message/i });
		await fireEvent.click(del());
		expect(del()).toHaveAccessibleName('Confirm delete message');
		expect(del()).toHaveAttribute('title', 'Click again to confirm deletion');
		await vi.advanceTimersByTimeAsync(3000);
		expect(del()).toHaveAccessibleName('Delete message');
		await fireEvent.click(del());
		await fireEvent.pointerLeave(screen.getByRole('article'));
		await hover();
		expect(del()).toHaveAccessibleName('Delete message');
		await fireEvent.click(del());
		await fireEvent.click(del());
		expect(ondelete).toHaveBeenCalledWith(2);
		expect(confirmState.current).toBeNull();
	});

	it('delete with later messages asks first; "No" leaves it unarmed', async () => {
		render(MessageBubble, { message: user('first'), index: 1, totalMessages: 3, ondelete: vi.fn() });
		await hover();
		await fireEvent.click(screen.getByRole('button', { name: 'Delete message' }));
		expect(confirmState.current?.message).toBe('Deleting this message will also remove all 1 message after it. Continue?');
		answerConfirm(false);
		await tick();
		await tick();
		expect(screen.getByRole('button', { name: 'Delete message' })).toBeInTheDocument();
	});

	it('edit: Ctrl+Enter saves the trimmed text, a blank text does nothing, a failure keeps the editor, Escape cancels', async () => {
		const onedit = vi.fn().mockRejectedValueOnce(new Error('refused')).mockResolvedValue(undefined);
		render(MessageBubble, { message: user('old'), index: 0, totalMessages: 1, onedit });
		await hover();
		await fireEvent.click(screen.getByRole('button', { name: 'Edit message' }));
		const field = screen.getByRole('textbox', { name: 'Edit message content' });
		expect(field).toHaveValue('old');
		expect(screen.getByText('Ctrl+Enter to save, Escape to cancel')).toBeInTheDocument();

		await fireEvent.input(field, { target: { value: '   ' } });
		await fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
		expect(onedit).not.toHaveBeenCalled();

		await fireEvent.input(field, { target: { value: '  new  ' } });
		await fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
		await vi.waitFor(() => expect(onedit).toHaveBeenCalledWith(0, 'new'));
		expect(screen.getByRole('textbox', { name: 'Edit message content' })).toBeInTheDocument();

		await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
		await vi.waitFor(() => expect(screen.queryByRole('textbox', { name: 'Edit message content' })).toBeNull());

		await hover();
		await fireEvent.click(screen.getByRole('button', { name: 'Edit message' }));
		await fireEvent.input(screen.getByRole('textbox'), { target: { value: 'discard' } });
		await fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' });
		expect(screen.queryByRole('textbox')).toBeNull();
		expect(screen.getByText('old')).toBeInTheDocument();
	});

	it('edit with later messages asks first, with its own question', async () => {
		render(MessageBubble, { message: user('early'), index: 0, totalMessages: 3, onedit: vi.fn() });
		await hover();
		await fireEvent.click(screen.getByRole('button', { name: 'Edit message' }));
		expect(confirmState.current?.message).toBe(
			'Editing this message will remove all 2 messages after it (later messages depend on this one). Continue?'
		);
		answerConfirm(true);
		await vi.waitFor(() => expect(screen.getByRole('textbox', { name: 'Edit message content' })).toBeInTheDocument());
	});

	it('a growing reply is converted whole, at most once per frame', async () => {
		const frames = heldFrames();
		instantConversions();
		const message = $state({ id: 'streaming', role: 'assistant', content: '# He' });
		const { container } = render(MessageBubble, { message, streaming: true });
		const body = () => container.querySelector('.markdown')!.innerHTML;
		expect(body()).toContain('<h1>He</h1>'); // the first text at once
		for (const text of ['# Hel', '# Hell', '# Hello\n\n- a']) {
			message.content = text;
			await tick();
		}
		expect(frames).toHaveLength(1);
		expect(body()).toContain('<h1>He</h1>');
		frames.shift()!(0);
		await tick();
		expect(body()).toContain('<h1>Hello</h1>');
		expect(body()).toContain('<li>a</li>');
	});
	it('a reply that arrives faster than it converts is shown a frame budget at a time, and completed after the stream', async () => {
		const frames = heldFrames();
		slowConversions();
		const paragraphs = Array.from({ length: 6 }, (_, i) => `Paragraph **${i}**.`);
		const message = $state({ id: 'streaming', role: 'assistant', content: paragraphs.slice(0, 4).join('\n\n') });
		const onrender = vi.fn();
		const props = $state({ message, streaming: true, onrender });
		const { container } = render(MessageBubble, props);
		const shown = () => container.querySelectorAll('.markdown p').length;
		expect(shown()).toBe(1); // the first block at once, the rest in the next frames
		expect(frames).toHaveLength(1);
		frames.shift()!(0);
		await tick();
		expect(shown()).toBe(2);
		// The stream ends: the frames go on until every block is shown.
		message.content = paragraphs.join('\n\n');
		props.streaming = false;
		await tick();
		while (frames.length > 0) {
			frames.shift()!(0);
			await tick();
		}
		expect(container.querySelector('.markdown')!.innerHTML.replaceAll('<!---->', '')).toBe(renderMarkdown(message.content));
		expect(onrender.mock.calls.length).toBeGreaterThanOrEqual(6);
	});

	it('a stream that ends with text not shown converts it at once, still a frame budget at a time', async () => {
		const frames = heldFrames();
		slowConversions();
		const paragraphs = Array.from({ length: 5 }, (_, i) => `Part **${i}**.`);
		const message = $state({ id: 'streaming', role: 'assistant', content: paragraphs[0]! });
		const props = $state({ message, streaming: true });
		const { container } = render(MessageBubble, props);
		const shown = () => container.querySelectorAll('.markdown p').length;
		expect(shown()).toBe(1);
		// The rest arrives, and the stream ends before the frame that would show it.
		message.content = paragraphs.join('\n\n');
		await tick();
		expect(frames).toHaveLength(1);
		props.streaming = false;
		await tick();
		// Converted at once, one block past the budget, not the whole remainder in one go.
		expect(shown()).toBe(2);
		while (frames.length > 0) {
			frames.shift()!(0);
			await tick();
		}
		expect(shown()).toBe(5);
		expect(container.querySelector('.markdown')!.innerHTML.replaceAll('<!---->', '')).toBe(renderMarkdown(message.content));
	});
});
