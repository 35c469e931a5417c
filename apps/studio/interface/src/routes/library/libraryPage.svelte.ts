// The Library page's state and actions, made afresh on every visit (the page component makes
// one and drops it when the page is left). It reaches the engine, the player, the yes/no
// question and the file saver only through the dependencies it is given.

import {
	absoluteUrl,
	batchDeleteTracks,
	batchUpdateTracks,
	createVariation,
	deleteTrack,
	exportTrack,
	importTrack,
	listArtists,
	listGenres,
	listTracks,
	rateTrack,
	updateTrack
} from '$lib/api/backendClient';
import { recordsOf } from '$lib/api/records';
import type { LibraryTrack } from '$lib/api/types';
import { whileBusy } from '$lib/busy';
import { askConfirm, type ConfirmOptions } from '$lib/confirm.svelte';
import { downloadFile } from '$lib/download';
import { errorMessage } from '$lib/errors';
import { newestAnswer } from '$lib/newest';
import { createPageMessage } from '$lib/pageMessage.svelte';
import { playerStore } from '$lib/stores/player.svelte';
import { defineStore, type DeepReadonly } from '$lib/stores/store';
import {
	EXPORT_OPTIONS,
	batchUpdates,
	emptyBatchFields,
	safeFileName,
	totalPagesOf,
	trackFilter,
	variationBody,
	type BatchField,
	type LibraryView,
	type SortOrder
} from './library';

type Track = DeepReadonly<LibraryTrack>;

export interface LibraryEngine {
	listTracks: typeof listTracks;
	listGenres: typeof listGenres;
	listArtists: typeof listArtists;
	rateTrack: typeof rateTrack;
	batchDeleteTracks: typeof batchDeleteTracks;
	batchUpdateTracks: typeof batchUpdateTracks;
	importTrack: typeof importTrack;
	updateTrack: typeof updateTrack;
	deleteTrack: typeof deleteTrack;
	exportTrack: typeof exportTrack;
	createVariation: typeof createVariation;
}

export interface LibraryDeps {
	engine: LibraryEngine;
	player: { loadTrack(track: Track): void; loadQueue(tracks: readonly Track[], start?: number): void };
	confirm: (options: ConfirmOptions) => Promise<boolean>;
	/** Fetches an engine file and saves it under a name; settles when it is saved. */
	download: (url: string, name: string) => Promise<void>;
	/** The wait before a typed search is loaded. */
	searchDelayMs?: number;
}

export const SEARCH_DELAY_MS = 300;

export type ToastType = 'success' | 'error';

export function createLibraryPage(deps: LibraryDeps) {
	const { engine, player } = deps;
	const searchDelay = deps.searchDelayMs ?? SEARCH_DELAY_MS;
	const toastMessage = createPageMessage();

	const state = $state({
		query: '',
		genre: '',
		artist: '',
		sortBy: 'created_at',
		sortOrder: 'desc' as SortOrder,
		view: 'grid' as LibraryView,
		currentPage: 1,
		tracks: [] as LibraryTrack[],
		totalCount: 0,
		genres: [] as { genre?: string; track_count?: number }[],
		artists: [] as { artist?: string; track_count?: number }[],
		loading: true,
		importing: false,
		selectionMode: false,
		selectedIds: [] as string[],
		selectedTrack: null as LibraryTrack | null,
		variationTrack: null as LibraryTrack | null,
		batchEditOpen: false,
		batchEditFields: emptyBatchFields(),
		lastQuery: ''
	});

	// The page whose tracks are on screen: a failed load of another page goes back to it.
	let shownPage = 1;
	const loads = newestAnswer();
	let delayed: ReturnType<typeof setTimeout> | null = null;
	let closed = false;

	const listKey = () =>
		JSON.stringify([state.query, state.genre, state.artist, state.sortBy, state.sortOrder, state.currentPage]);

	function cancelDelayed() {
		if (delayed !== null) clearTimeout(delayed);
		delayed = null;
	}

	/** The reload decision: a new search waits, everything else loads at once. */
	function decide() {
		cancelDelayed();
		if (state.query !== state.lastQuery && state.query !== '') {
			delayed = setTimeout(() => {
				delayed = null;
				void loadTracks();
			}, searchDelay);
		} else {
			void loadTracks();
		}
		state.lastQuery = state.query;
	}

	/** Applies changes made together, and decides once if the list's query changed. */
	function change(apply: () => void) {
		const before = listKey();
		apply();
		if (listKey() !== before) decide();
	}

	function showToast(message: string, type: ToastType = 'success') {
		if (!closed) toastMessage.show(message, type);
	}

	async function loadTracks() {
		const load = loads.start();
		const page = state.currentPage;
		state.loading = true;
		try {
			const answer = await engine.listTracks(trackFilter(state));
			if (!load.current || closed) return;
			const tracks = recordsOf<LibraryTrack>(answer?.tracks);
			const total = answer?.total ?? 0;
			// Past the last page (its last tracks went): step back instead of an empty page.
			if (tracks.length === 0 && total > 0 && page > totalPagesOf(total)) {
				change(() => (state.currentPage = totalPagesOf(total)));
				return;
			}
			state.tracks = tracks;
			state.totalCount = total;
			shownPage = page;
		} catch (err) {
			if (!load.current || closed) return;
			showToast(`Failed to load tracks: ${errorMessage(err, 'Unknown error')}`, 'error');
			// The page number stays with the tracks on screen (no new load for that).
			state.currentPage = shownPage;
		} finally {
			if (load.current) state.loading = false;
		}
	}

	async function loadFacets() {
		try {
			const [genres, artists] = await Promise.all([engine.listGenres(), engine.listArtists()]);
			if (closed) return;
			state.genres = Array.isArray(genres) ? genres : [];
			state.artists = Array.isArray(artists) ? artists : [];
		} catch (err) {
			console.error('[library] Failed to load genres and artists:', err);
		}
	}

	const reloadAll = () => Promise.all([loadTracks(), loadFacets()]);

	function open() {
		if (closed) return;
		void loadFacets();
		decide();
	}

	function close() {
		closed = true;
		cancelDelayed();
		toastMessage.clear();
	}

	// ---- toolbar -----------------------------------------------------------------------------

	const setQuery = (text: string) => change(() => Object.assign(state, { query: text, currentPage: 1 }));
	const setGenre = (value: string) => change(() => Object.assign(state, { genre: value, currentPage: 1 }));
	const setArtist = (value: string) => change(() => Object.assign(state, { artist: value, currentPage: 1 }));
	const setSortBy = (value: string) => change(() => Object.assign(state, { sortBy: value, currentPage: 1 }));
	const setSortOrder = (value: SortOrder) => change(() => (state.sortOrder = value));
	const setPage = (page: number) => change(() => (state.currentPage = page));
	const clearFilters = () => change(() => Object.assign(state, { query: '', genre: '', artist: '', currentPage: 1 }));

	function setView(view: LibraryView) {
		state.view = view;
	}

	function toggleSelectionMode() {
		state.selectionMode = !state.selectionMode;
		if (!state.selectionMode) state.selectedIds = [];
	}

	function selectAll() {
		state.selectedIds = state.tracks.map((t) => t.id).filter((id): id is string => typeof id === 'string');
	}

	function clearSelection() {
		state.selectedIds = [];
	}

	function toggleSelect(id: string) {
		state.selectedIds = state.selectedIds.includes(id)
			? state.selectedIds.filter((s) => s !== id)
			: [...state.selectedIds, id];
	}

	function endSelection() {
		state.selectedIds = [];
		state.selectionMode = false;
	}

	// ---- tracks --------------------------------------------------------------------------------

	/** Merges an answer's fields into the page's record of a track (and the drawer's). */
	function mergeTrack(id: string, fields: unknown) {
		const changes = fields && typeof fields === 'object' ? ($state.snapshot(fields) as Partial<LibraryTrack>) : {};
		state.tracks = state.tracks.map((t) => (t.id === id ? { ...t, ...changes } : t));
		if (state.selectedTrack?.id === id) state.selectedTrack = { ...state.selectedTrack, ...changes };
	}

	async function rate(id: string, stars: number) {
		try {
			mergeTrack(id, await engine.rateTrack(id, stars));
		} catch {
			showToast('Failed to rate track', 'error');
		}
	}

	function play(track: Track) {
		player.loadTrack(track);
	}

	function playAll() {
		player.loadQueue(state.tracks, 0);
	}

	async function batchDelete() {
		const n = state.selectedIds.length;
		const yes = await deps.confirm({
			title: 'Delete tracks',
			message: `Delete ${n} track(s)? This cannot be undone.`,
			confirmLabel: 'Delete',
			danger: true
		});
		if (!yes) return;
		try {
			const answer = await engine.batchDeleteTracks([...state.selectedIds]);
			showToast(`${answer?.count ?? 0} track(s) deleted`);
			endSelection();
			await reloadAll();
		} catch {
			showToast('Batch delete failed', 'error');
		}
	}

	function openBatchEdit() {
		state.batchEditOpen = true;
	}

	/** Closes the dialog; Cancel also empties its fields, Escape keeps them. */
	function closeBatchEdit(clear: boolean) {
		state.batchEditOpen = false;
		if (clear) state.batchEditFields = emptyBatchFields();
	}

	function setBatchField(field: BatchField, value: string) {
		state.batchEditFields[field] = value;
	}

	async function applyBatchEdit() {
		const updates = batchUpdates(state.batchEditFields);
		if (Object.keys(updates).length === 0) {
			showToast('No fields to update', 'error');
			return;
		}
		try {
			const answer = await engine.batchUpdateTracks([...state.selectedIds], updates);
			showToast(`${answer?.updated_count ?? 0} track(s) updated`);
			closeBatchEdit(true);
			endSelection();
			await reloadAll();
		} catch {
			showToast('Batch update failed', 'error');
		}
	}

	async function importFile(file: File) {
		await whileBusy(
			state,
			'importing',
			async () => {
				await engine.importTrack(file);
				showToast('Audio imported to library');
				void reloadAll();
			},
			(err) => showToast(`Import failed: ${errorMessage(err, 'Unknown error')}`, 'error')
		);
	}

	// ---- the details drawer and the variation dialog -------------------------------------------

	function openTrack(track: Track) {
		state.selectedTrack = $state.snapshot(track) as LibraryTrack;
	}

	function closeTrack() {
		state.selectedTrack = null;
	}

	/** Fields the drawer itself wrote (lyrics, artwork, credits) go into the page's record. */
	function trackChanged(id: string, fields: Partial<LibraryTrack>) {
		mergeTrack(id, fields);
	}

	/** Saves the drawer's changes; answers whether they were saved. */
	async function saveTrack(changes: Partial<LibraryTrack>): Promise<boolean> {
		const id = state.selectedTrack?.id;
		if (!id) return false;
		try {
			mergeTrack(id, await engine.updateTrack(id, changes));
			showToast('Track updated');
			void loadFacets();
			return true;
		} catch {
			showToast('Failed to update track', 'error');
			return false;
		}
	}

	async function deleteShown() {
		const id = state.selectedTrack?.id;
		if (!id) return;
		try {
			await engine.deleteTrack(id);
		} catch {
			showToast('Failed to delete track', 'error');
			return;
		}
		const before = state.tracks.length;
		state.tracks = state.tracks.filter((t) => t.id !== id);
		if (state.tracks.length < before) state.totalCount = Math.max(0, state.totalCount - 1);
		state.selectedIds = state.selectedIds.filter((s) => s !== id);
		if (state.selectedTrack?.id === id) state.selectedTrack = null;
		showToast('Track deleted');
		void loadFacets();
		// The last track of the page went: show the page that now holds the last tracks.
		if (state.tracks.length === 0 && state.totalCount > 0) {
			const last = totalPagesOf(state.totalCount);
			if (state.currentPage > last) setPage(last);
			else void loadTracks();
		}
	}

	async function exportShown(format: string) {
		const track = state.selectedTrack;
		if (!track?.id) return;
		try {
			const answer = await engine.exportTrack(track.id, { format, ...EXPORT_OPTIONS });
			const name = safeFileName(answer?.filename, `${track.id}.${format}`);
			await deps.download(absoluteUrl(answer?.download_url ?? ''), name);
			showToast(`Exported as ${format.toUpperCase()}`);
		} catch (err) {
			showToast(`Export failed: ${errorMessage(err, 'Unknown error')}`, 'error');
		}
	}

	function startVariation() {
		state.variationTrack = state.selectedTrack;
		state.selectedTrack = null;
	}

	function closeVariation() {
		state.variationTrack = null;
	}

	async function generateVariation() {
		const track = state.variationTrack;
		if (!track?.id) return;
		try {
			await engine.createVariation(track.id, variationBody(track));
			showToast('Variation queued - check Studio for progress');
			state.variationTrack = null;
		} catch (err) {
			showToast(`Variation failed: ${errorMessage(err, 'Unknown error')}`, 'error');
		}
	}

	/** Escape closes one thing: the batch edit dialog, else the variation dialog, else the drawer. */
	function escape(): boolean {
		if (state.batchEditOpen) closeBatchEdit(false);
		else if (state.variationTrack) closeVariation();
		else if (state.selectedTrack) closeTrack();
		else return false;
		return true;
	}

	return defineStore(
		state,
		{
			open,
			close,
			loadTracks,
			loadFacets,
			showToast,
			setQuery,
			setGenre,
			setArtist,
			setSortBy,
			setSortOrder,
			setPage,
			setView,
			clearFilters,
			toggleSelectionMode,
			selectAll,
			clearSelection,
			toggleSelect,
			rate,
			play,
			playAll,
			batchDelete,
			openBatchEdit,
			closeBatchEdit,
			setBatchField,
			applyBatchEdit,
			importFile,
			openTrack,
			closeTrack,
			trackChanged,
			saveTrack,
			deleteShown,
			exportShown,
			startVariation,
			closeVariation,
			generateVariation,
			escape
		},
		{
			totalPages: () => totalPagesOf(state.totalCount),
			toastMessage: () => toastMessage,
			toast: (): { message: string; type: ToastType } | null =>
				toastMessage.current ? { message: toastMessage.current.text, type: toastMessage.current.kind as ToastType } : null
		}
	);
}

export type LibraryPage = ReturnType<typeof createLibraryPage>;

/** The page's dependencies in the application. */
export const libraryPageDeps = (): LibraryDeps => ({
	engine: {
		listTracks,
		listGenres,
		listArtists,
		rateTrack,
		batchDeleteTracks,
		batchUpdateTracks,
		importTrack,
		updateTrack,
		deleteTrack,
		exportTrack,
		createVariation
	},
	player: playerStore,
	confirm: askConfirm,
	download: downloadFile
});
