// The Library page's one track: its rating, the details drawer (saving, deleting and exporting
// the track shown) and the variation dialog.

import { absoluteUrl, echoed, readExportResult, readTrack, required } from '$lib/api/backendClient';
import { isEngineId } from '$lib/api/records';
import type { EngineId, LibraryTrack } from '$lib/api/types';
import { errorMessage } from '$lib/errors';
import type { DeepReadonly } from '$lib/stores/store';
import { EXPORT_OPTIONS, safeFileName, totalPagesOf, variationBody } from './library';
import type { LibraryContext } from './libraryPage.svelte';

type Track = DeepReadonly<LibraryTrack>;

export function createShownTrack(deps: LibraryContext) {
	const { engine, state, showToast, loadTracks, loadFacets, setPage } = deps;

	/** Merges fields into the page's record of a track (and the drawer's). */
	function mergeTrack(id: EngineId, fields: Partial<LibraryTrack>) {
		const changes = $state.snapshot(fields) as Partial<LibraryTrack>;
		state.tracks = state.tracks.map((t) => (t.id === id ? { ...t, ...changes } : t));
		if (state.selectedTrack?.id === id) state.selectedTrack = { ...state.selectedTrack, ...changes };
	}

	async function rate(id: EngineId | undefined, stars: number) {
		if (!isEngineId(id)) return;
		try {
			mergeTrack(id, echoed(await engine.rateTrack(id, stars), { rating: stars }, readTrack, id));
		} catch {
			showToast('Failed to rate track', 'error');
		}
	}

	function openTrack(track: Track) {
		state.selectedTrack = $state.snapshot(track) as LibraryTrack;
	}

	function closeTrack() {
		state.selectedTrack = null;
	}

	/** Fields the drawer itself wrote (lyrics, artwork, credits) go into the page's record. */
	function trackChanged(id: EngineId, fields: Partial<LibraryTrack>) {
		mergeTrack(id, fields);
	}

	/** Saves the drawer's changes; answers whether they were saved. */
	async function saveTrack(changes: Partial<LibraryTrack>): Promise<boolean> {
		const id = state.selectedTrack?.id;
		if (!isEngineId(id)) return false;
		try {
			mergeTrack(id, echoed(await engine.updateTrack(id, changes), changes, readTrack, id));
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
		if (!isEngineId(id)) return;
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
		const id = track?.id;
		if (!isEngineId(id)) return;
		try {
			// Without the address of the file there is nothing to download: the export failed.
			const answer = required(readExportResult(await engine.exportTrack(id, { format, ...EXPORT_OPTIONS })));
			const url = required(answer.download_url || undefined);
			const name = safeFileName(answer.filename, `${id}.${format}`);
			await deps.download(absoluteUrl(url), name);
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
		if (!track || !isEngineId(track.id)) return;
		try {
			await engine.createVariation(track.id, variationBody(track));
			showToast('Variation queued - check Studio for progress');
			state.variationTrack = null;
		} catch (err) {
			showToast(`Variation failed: ${errorMessage(err, 'Unknown error')}`, 'error');
		}
	}

	return {
		rate,
		openTrack,
		closeTrack,
		trackChanged,
		saveTrack,
		deleteShown,
		exportShown,
		startVariation,
		closeVariation,
		generateVariation
	};
}
