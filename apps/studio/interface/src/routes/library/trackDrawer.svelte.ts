// The track drawer's model, one part per job the drawer does: the artwork, the synced lyrics,
// the credits, editing the details, the export menu and deleting the track. The drawer makes
// one when it opens; what it changes in the track goes back to the Library page through `change`.

import {
	fetchLrc,
	generateArtwork,
	generateLrc,
	getArtworkServiceStatus,
	readServiceAvailable,
	readTrack,
	required,
	updateCredits
} from '$lib/api/backendClient';
import { isEngineId } from '$lib/api/records';
import type { EngineId, LibraryTrack, TrackCredit } from '$lib/api/types';
import { whileBusy } from '$lib/busy';
import { askConfirm, type ConfirmOptions } from '$lib/confirm.svelte';
import { errorMessage } from '$lib/errors';
import { newestAnswer } from '$lib/newest';
import { defineStore, type DeepReadonly } from '$lib/stores/store';
import { newCredit } from '$lib/studio/credits';
import { EDIT_FIELDS, editChanges, editFormFrom, emptyEditForm, type EditField } from './library';

type Track = DeepReadonly<LibraryTrack>;

export interface TrackDrawerEngine {
	fetchLrc: typeof fetchLrc;
	generateArtwork: typeof generateArtwork;
	generateLrc: typeof generateLrc;
	getArtworkServiceStatus: typeof getArtworkServiceStatus;
	updateCredits: typeof updateCredits;
}

export interface TrackDrawerDeps {
	engine: TrackDrawerEngine;
	confirm: (options: ConfirmOptions) => Promise<boolean>;
	/** The track shown, read afresh on every use. */
	track: () => Track;
	/** Saves edited details; answers whether they were saved. */
	save: (changes: Partial<LibraryTrack>) => Promise<boolean>;
	/** Deletes the track (the question was answered yes). */
	remove: () => void;
	/** Exports the track in a format. */
	exportAs: (format: string) => void;
	/** Fields the drawer wrote into the track (lyrics, artwork, credits). */
	change: (id: EngineId, fields: Partial<LibraryTrack>) => void;
}

export const trackDrawerEngine: TrackDrawerEngine = {
	fetchLrc,
	generateArtwork,
	generateLrc,
	getArtworkServiceStatus,
	updateCredits
};

/** An engine refusal's reply text, else the failure's message, else `fallback`. */
export function failureText(err: unknown, fallback: string): string {
	const body = (err as { body?: unknown })?.body;
	return typeof body === 'string' && body !== '' ? body : errorMessage(err, fallback);
}

/** The artwork: whether the artwork service is there, and a new picture on demand. */
function createArtwork({ engine, track, change }: TrackDrawerDeps) {
	const state = $state({
		service: 'pending' as 'pending' | 'yes' | 'no',
		generating: false,
		error: null as string | null,
		imageFailed: false
	});

	function checkService() {
		engine.getArtworkServiceStatus().then(
			(answer) => (state.service = readServiceAvailable(answer) ? 'yes' : 'no'),
			() => (state.service = 'no')
		);
	}

	async function generate() {
		const id = track().id;
		if (!isEngineId(id) || state.generating) return;
		state.error = null;
		await whileBusy(
			state,
			'generating',
			async () => {
				// Without the new picture's address the generation has failed.
				const url = required(readTrack(await engine.generateArtwork(id))?.artwork_url || undefined);
				state.imageFailed = false;
				change(id, { artwork_url: url });
			},
			(err) => (state.error = failureText(err, 'Artwork generation failed'))
		);
	}

	return defineStore(state, { checkService, generate, markImageFailed: () => (state.imageFailed = true) });
}

/** The synced lyrics: the text of the track's LRC file, shown instead of the plain lyrics on demand. */
function createSyncedLyrics({ engine, track, change }: TrackDrawerDeps) {
	const state = $state({ text: null as string | null, showSynced: false, generating: false, error: null as string | null });
	// Only the text of the track's latest record is kept.
	const reads = newestAnswer();

	/** A new record of the track: its synced text is fetched again. */
	function follow(shown: Track) {
		const id = shown.id;
		const read = reads.start();
		if (shown.lrc_url && isEngineId(id)) {
			void engine.fetchLrc(id).then((text) => {
				if (read.current) state.text = text;
			});
		} else {
			state.text = null;
		}
	}

	async function generate() {
		const shown = track();
		const id = shown.id;
		if (!isEngineId(id) || state.generating) return;
		state.error = null;
		await whileBusy(
			state,
			'generating',
			async () => {
				// Without the lyrics file's address the generation has failed.
				const url = required(readTrack(await engine.generateLrc(id, !!shown.lrc_url))?.lrc_url || undefined);
				// The new record brings the synced text with it (see follow).
				change(id, { lrc_url: url });
				state.showSynced = true;
			},
			(err) => (state.error = failureText(err, 'LRC generation failed'))
		);
	}

	return defineStore(state, { follow, generate, toggleSynced: () => (state.showSynced = !state.showSynced) });
}

/** The credits: rows edited in place, each change written to the engine. */
function createCredits({ engine, track, change }: TrackDrawerDeps) {
	const state = $state({ rows: [] as TrackCredit[], editorOpen: false, error: null as string | null });
	// Once the drawer has saved credits it shows them as last saved, with any typing newer than
	// that save: a record of the track holding other credits was read before the save reached
	// the engine (a rating's answer overtaken by the save), and the page's record gets the saved
	// credits back. While a save is under way no record replaces the rows.
	let lastSaved: { id: EngineId; credits: TrackCredit[] } | null = null;
	let saving = 0;
	const saves = newestAnswer();
	// Each save sends the whole list, so the saves go out one after the other, each once the one
	// before it is answered, in the order the user made them: the engine ends with the last list.
	let previousSave: Promise<void> = Promise.resolve();

	/** A new record of the track: its credits become the rows. */
	function follow(shown: Track) {
		// The record's credits as decoded: missing ones count as none.
		const credits = ($state.snapshot(shown.credits) as TrackCredit[] | undefined) ?? [];
		if (saving > 0) return;
		if (lastSaved === null || lastSaved.id !== shown.id) state.rows = credits;
		else if (JSON.stringify(credits) !== JSON.stringify(lastSaved.credits)) change(lastSaved.id, { credits: lastSaved.credits });
	}

	async function save() {
		const id = track().id;
		if (!isEngineId(id)) return;
		const credits = $state.snapshot(state.rows) as TrackCredit[];
		const request = saves.start();
		state.error = null;
		const before = saving++ > 0 ? previousSave : null;
		const sent = (async () => {
			if (before !== null) await before;
			try {
				await engine.updateCredits(id, credits);
				if (request.apply()) lastSaved = { id, credits };
			} catch (err) {
				state.error = `Failed to save credits: ${errorMessage(err, 'Unknown error')}`;
			} finally {
				saving--;
			}
		})();
		previousSave = sent;
		await sent;
		if (lastSaved !== null && saving === 0) change(lastSaved.id, { credits: lastSaved.credits });
	}

	function add() {
		state.rows = [...state.rows, newCredit()];
	}

	/** Typing in a name; it is saved when the field is left. */
	function setName(index: number, name: string) {
		const credit = state.rows[index];
		if (credit) credit.name = name;
	}

	function setRole(index: number, role: string) {
		const credit = state.rows[index];
		if (!credit) return;
		credit.role = role;
		void save();
	}

	function remove(index: number) {
		state.rows = state.rows.filter((_, i) => i !== index);
		void save();
	}

	return defineStore(state, {
		follow,
		save,
		add,
		setName,
		setRole,
		remove,
		toggleEditor: () => (state.editorOpen = !state.editorOpen)
	});
}

/** Editing the details: a form filled from the track, saved through the page. */
function createEditing({ track, save: saveChanges }: TrackDrawerDeps) {
	const state = $state({ open: false, form: emptyEditForm(), saving: false });

	function start() {
		state.form = editFormFrom(track());
		state.open = true;
	}

	function cancel() {
		state.open = false;
		state.form = emptyEditForm();
	}

	function setField(field: EditField, value: string) {
		state.form[field] = value;
	}

	async function save() {
		await whileBusy(state, 'saving', async () => {
			const sent = { ...state.form };
			// A failed save keeps the form and what was typed in it; so does one during which
			// the user typed on, since that typing is not saved yet.
			const saved = await saveChanges(editChanges(sent));
			if (saved && EDIT_FIELDS.every((field) => state.form[field] === sent[field])) cancel();
		});
	}

	return defineStore(state, { start, cancel, setField, save });
}

/** The export menu: a format chosen exports the track. Its Export button toggles it; Escape closes it (Popover). */
function createExportMenu({ exportAs }: TrackDrawerDeps) {
	const state = $state({ open: false });

	function choose(format: string) {
		state.open = false;
		exportAs(format);
	}

	return defineStore(state, { choose, toggle: () => (state.open = !state.open), close: () => (state.open = false) });
}

/** Deleting the track, after the question. */
function createRemoval({ confirm, remove }: TrackDrawerDeps) {
	async function ask() {
		const yes = await confirm({
			title: 'Delete track',
			message: 'Are you sure you want to delete this track? This cannot be undone.',
			confirmLabel: 'Delete',
			danger: true
		});
		if (yes) remove();
	}
	return Object.freeze({ ask });
}

export function createTrackDrawer(deps: TrackDrawerDeps) {
	const artwork = createArtwork(deps);
	const lyrics = createSyncedLyrics(deps);
	const credits = createCredits(deps);
	const editing = createEditing(deps);
	const exportMenu = createExportMenu(deps);
	const removal = createRemoval(deps);

	return Object.freeze({
		artwork,
		lyrics,
		credits,
		editing,
		exportMenu,
		removal,
		/** The drawer opened: the artwork service is asked whether it is there. */
		open: () => artwork.checkService(),
		/** A new record of the shown track: the synced lyrics and the credits follow it. */
		follow(shown: Track) {
			credits.follow(shown);
			lyrics.follow(shown);
		},
		/** Editing starts: the export menu closes. */
		startEdit() {
			exportMenu.close();
			editing.start();
		}
	});
}

export type TrackDrawer = ReturnType<typeof createTrackDrawer>;

/** The drawer's dependencies in the application, around the page's own actions. */
export const trackDrawerDeps = (page: Omit<TrackDrawerDeps, 'engine' | 'confirm'>): TrackDrawerDeps => ({
	engine: trackDrawerEngine,
	confirm: askConfirm,
	...page
});
