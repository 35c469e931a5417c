// The Library page's state and actions, made afresh on every visit (the page component makes
// one and drops it when the page is left): the list, its filters and pages, and the import
// here; the selection and the one track shown in their own files. It reaches the engine, the
// player, the yes/no question and the file saver only through the dependencies it is given.

import {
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
	readArtists,
	readGenres,
	readTrackPage,
	updateTrack
} from '$lib/api/backendClient';
import type { EngineId, LibraryTrack } from '$lib/api/types';
import { whileBusy } from '$lib/busy';
import { askConfirm, type ConfirmOptions } from '$lib/confirm.svelte';
import { downloadFile } from '$lib/download';
import { errorMessage } from '$lib/errors';
import { newestAnswer } from '$lib/newest';
import { createPageMessage } from '$lib/pageMessage.svelte';
import { playerStore } from '$lib/stores/player.svelte';
import { defineStore, type DeepReadonly } from '$lib/stores/store';
import { emptyBatchFields, totalPagesOf, trackFilter, type LibraryView, type SortOrder } from './library';
import { createSelection } from './librarySelection';
import { createShownTrack } from './libraryTrack.svelte';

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

function initialState() {
	return {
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
		selectedIds: [] as EngineId[],
		selectedTrack: null as LibraryTrack | null,
		variationTrack: null as LibraryTrack | null,
		batchEditOpen: false,
		batchEditFields: emptyBatchFields(),
		lastQuery: ''
	};
}

export type LibraryState = ReturnType<typeof initialState>;

/** What the page's parts work with: the state, the dependencies and the page's helpers. */
export interface LibraryContext extends LibraryDeps {
	state: LibraryState;
	showToast: (message: string, type?: ToastType) => void;
	loadTracks: () => Promise<void>;
	loadFacets: () => Promise<void>;
	/** Tracks and facets read again. */
	reloadAll: () => Promise<unknown>;
	setPage: (page: number) => void;
}

export function createLibraryPage(deps: LibraryDeps) {
	const { engine, player } = deps;
	const searchDelay = deps.searchDelayMs ?? SEARCH_DELAY_MS;
	const toastMessage = createPageMessage();

	const state: LibraryState = $state(initialState());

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
			const { tracks, total } = readTrackPage(await engine.listTracks(trackFilter(state)));
			if (!load.current || closed) return;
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
			state.genres = readGenres(genres);
			state.artists = readArtists(artists);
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

	function play(track: Track) {
		player.loadTrack(track);
	}

	function playAll() {
		player.loadQueue(state.tracks, 0);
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

	const context: LibraryContext = { ...deps, state, showToast, loadTracks, loadFacets, reloadAll, setPage };
	const selection = createSelection(context);
	const shown = createShownTrack(context);
	const { closeBatchEdit } = selection;
	const { closeTrack, closeVariation } = shown;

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
			toggleSelectionMode: selection.toggleSelectionMode,
			selectAll: selection.selectAll,
			clearSelection: selection.clearSelection,
			toggleSelect: selection.toggleSelect,
			rate: shown.rate,
			play,
			playAll,
			batchDelete: selection.batchDelete,
			openBatchEdit: selection.openBatchEdit,
			closeBatchEdit,
			setBatchField: selection.setBatchField,
			applyBatchEdit: selection.applyBatchEdit,
			importFile,
			openTrack: shown.openTrack,
			closeTrack,
			trackChanged: shown.trackChanged,
			saveTrack: shown.saveTrack,
			deleteShown: shown.deleteShown,
			exportShown: shown.exportShown,
			startVariation: shown.startVariation,
			closeVariation,
			generateVariation: shown.generateVariation,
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
