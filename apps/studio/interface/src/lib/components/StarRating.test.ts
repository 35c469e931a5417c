import { fireEvent, render, screen } from '@testing-library/svelte';
import { userEvent } from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import Shimmer from './Shimmer.svelte';
import StarRating from './StarRating.svelte';

const stars = () => screen.getAllByRole('button');
const filledCount = () => stars().filter((s) => s.dataset.filled === 'true').length;

describe('StarRating', () => {
	it('reports the chosen star by pointer and keyboard, without changing itself', async () => {
		const onrate = vi.fn();
		render(StarRating, { rating: 2, onrate });
		expect(screen.getByRole('group', { name: 'Star rating: 2 of 5' })).toBeInTheDocument();
		expect(stars().map((s) => s.getAttribute('aria-pressed'))).toEqual(['true', 'true', 'false', 'false', 'false']);

		await fireEvent.pointerEnter(screen.getByRole('button', { name: 'Rate 4 of 5' }));
		expect(filledCount()).toBe(4);
		await fireEvent.pointerLeave(screen.getByRole('button', { name: 'Rate 4 of 5' }));
		expect(filledCount()).toBe(2);

		const user = userEvent.setup();
		await user.click(screen.getByRole('button', { name: 'Rate 4 of 5' }));
		screen.getByRole('button', { name: 'Rate 2 of 5' }).focus();
		await user.keyboard('{Enter}');
		screen.getByRole('button', { name: 'Rate 5 of 5' }).focus();
		await user.keyboard(' ');
		expect(onrate.mock.calls).toEqual([[4], [2], [5]]);
		expect(screen.getByRole('group', { name: 'Star rating: 2 of 5' })).toBeInTheDocument();
	});

	it('readonly: disabled stars, no hover, never reports', async () => {
		const onrate = vi.fn();
		render(StarRating, { rating: 3, readonly: true, onrate });
		for (const s of stars()) expect(s).toBeDisabled();
		await fireEvent.pointerEnter(stars()[4]!);
		expect(filledCount()).toBe(3);
		await fireEvent.click(stars()[4]!);
		expect(onrate).not.toHaveBeenCalled();
	});

	it('shows maxStars stars, the last labelled for its number', () => {
		render(StarRating, { rating: 0, maxStars: 10 });
		expect(stars()).toHaveLength(10);
		expect(stars()[9]).toHaveAccessibleName('Rate 10 of 10');
		expect(filledCount()).toBe(0);
	});
});

describe('Shimmer', () => {
	it('is round when circle is set, whatever the radius', () => {
		const { container } = render(Shimmer, { width: '2rem', height: '2rem', radius: '4px', circle: true });
		const block = container.querySelector('.shimmer') as HTMLElement;
		expect(block.style.borderRadius).toBe('50%');
		expect(block).toHaveAttribute('aria-hidden', 'true');
		const plain = render(Shimmer, { radius: '4px' }).container.querySelector('.shimmer') as HTMLElement;
		expect(plain.style.borderRadius).toBe('4px');
		expect(plain.style.width).toBe('100%');
	});
});
