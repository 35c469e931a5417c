// The procedural cover image: the same track id always gives the same picture.

export const COVER_SIZE = 256;
export const COVER_PALETTE = ['#8b5cf6', '#a78bfa', '#c084fc', '#22d3ee', '#f472b6', '#f59e0b'] as const;
/** Palette entries that are theme colours: resolved from their tokens before drawing. */
export const PALETTE_TOKENS: Partial<Record<number, string>> = {
	0: '--color-plove-purple',
	1: '--color-plove-purple-light'
};
const GRADIENT_END = '#1e1b4b';
const GRID_COLOUR = 'rgba(255,255,255,0.08)';
const GRID_STEP = 24;
const CIRCLES = 14;

/** 32-bit FNV-1a over the id's characters (the first UTF-16 unit of each). */
export function coverSeed(id: string): number {
	let hash = 0x811c9dc5;
	for (const ch of id) {
		hash ^= ch.charCodeAt(0);
		hash = Math.imul(hash, 0x01000193) >>> 0;
	}
	return hash >>> 0;
}

/** mulberry32: a function answering the next draw in [0, 1). */
export function mulberry32(seed: number): () => number {
	let state = seed >>> 0;
	return () => {
		state = (state + 0x6d2b79f5) >>> 0;
		let t = state;
		t = Math.imul(t ^ (t >>> 15), t | 1);
		t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
}

export interface CoverCircle {
	x: number;
	y: number;
	radius: number;
	colour: string;
}

export interface CoverPlan {
	gradient: [string, string, string];
	circles: CoverCircle[];
}

/** What the cover of `id` shows, with the palette's colours already resolved. */
export function coverPlan(id: string, palette: readonly string[] = COVER_PALETTE): CoverPlan {
	const draw = mulberry32(coverSeed(id));
	const pick = () => palette[Math.floor(draw() * palette.length)]!;
	const gradient: [string, string, string] = [pick(), pick(), GRADIENT_END];
	const circles: CoverCircle[] = [];
	for (let i = 0; i < CIRCLES; i++) {
		const x = draw() * COVER_SIZE;
		const y = draw() * COVER_SIZE;
		const radius = 12 + draw() * 54;
		const base = pick();
		const alpha = Math.round((0.2 + draw() * 0.4) * 255)
			.toString(16)
			.padStart(2, '0');
		circles.push({ x, y, radius, colour: base + alpha });
	}
	return { gradient, circles };
}

/** The palette with theme colours read from the document's tokens (hex values only). */
export function resolvedPalette(root: Element | null = typeof document === 'undefined' ? null : document.documentElement): string[] {
	const style = root ? getComputedStyle(root) : null;
	return COVER_PALETTE.map((fallback, i) => {
		const token = PALETTE_TOKENS[i];
		const value = token && style ? style.getPropertyValue(token).trim() : '';
		return /^#[0-9a-f]{6}$/i.test(value) ? value.toLowerCase() : fallback;
	});
}

/** Covers kept as pictures: two pages of library cards' worth, 256 KiB each. */
export const COVER_CACHE_SIZE = 32;

/**
 * The last covers drawn, each kept as a 256 px picture of its own, keyed by the seed and the
 * palette (all the picture depends on). A cover shown again is copied from it, pixel for pixel
 * (the picture is opaque), instead of being drawn stroke by stroke again. The least recently
 * used picture goes first once `capacity` are kept.
 */
export class CoverCache<Picture extends CanvasImageSource = CanvasImageSource> {
	private readonly pictures = new Map<string, Picture>();

	constructor(
		private readonly makePicture: () => { picture: Picture; context: CanvasRenderingContext2D } | null,
		private readonly capacity = COVER_CACHE_SIZE
	) {}

	get size() {
		return this.pictures.size;
	}

	/** Draws the cover of `id` into `ctx`, from the kept picture when there is one. */
	draw(ctx: CanvasRenderingContext2D, id: string, palette: readonly string[] = resolvedPalette()) {
		const key = `${coverSeed(id)} ${palette.join(' ')}`;
		const kept = this.pictures.get(key);
		if (kept) {
			// Most recently used last: the map's first key is the one to drop.
			this.pictures.delete(key);
			this.pictures.set(key, kept);
			ctx.drawImage(kept, 0, 0);
			return;
		}
		drawCover(ctx, id, palette);
		const made = this.makePicture();
		if (!made) return;
		made.context.drawImage(ctx.canvas, 0, 0);
		this.pictures.set(key, made.picture);
		if (this.pictures.size > this.capacity) this.pictures.delete(this.pictures.keys().next().value!);
	}
}

/** A 256 px canvas of the page's own to keep a picture in (none where there is no document). */
function coverPicture() {
	if (typeof document === 'undefined') return null;
	const picture = document.createElement('canvas');
	picture.width = COVER_SIZE;
	picture.height = COVER_SIZE;
	const context = picture.getContext('2d');
	return context ? { picture, context } : null;
}

/** The page's cache of cover pictures, shared by every `CoverArt`. */
export const coverCache = new CoverCache(coverPicture);

export function drawCover(ctx: CanvasRenderingContext2D, id: string, palette: readonly string[] = resolvedPalette()) {
	const plan = coverPlan(id, palette);
	const gradient = ctx.createLinearGradient(0, 0, COVER_SIZE, COVER_SIZE);
	plan.gradient.forEach((colour, i) => gradient.addColorStop(i / 2, colour));
	ctx.fillStyle = gradient;
	ctx.fillRect(0, 0, COVER_SIZE, COVER_SIZE);
	for (const c of plan.circles) {
		ctx.beginPath();
		ctx.arc(c.x, c.y, c.radius, 0, Math.PI * 2);
		ctx.fillStyle = c.colour;
		ctx.fill();
	}
	ctx.strokeStyle = GRID_COLOUR;
	ctx.lineWidth = 1;
	for (let x = 0; x <= COVER_SIZE - 1; x += GRID_STEP) {
		ctx.beginPath();
		ctx.moveTo(x, 0);
		ctx.lineTo(x, COVER_SIZE);
		ctx.stroke();
		ctx.beginPath();
		ctx.moveTo(0, x);
		ctx.lineTo(COVER_SIZE, x);
		ctx.stroke();
	}
}
