// The Library page's selection of tracks and what is done to the selected ones together:
// deleting them, and editing their fields in the batch edit dialog.

import { readCount } from '$lib/api/backendClient';
import { isEngineId } from '$lib/api/records';
import type { EngineId } from '$lib/api/types';
import { whileBusy } from '$lib/busy';
import { batchUpdates, emptyBatchFields, type BatchField } from './library';
import type { LibraryContext } from './libraryPage.svelte';

export function createSelection(deps: LibraryContext) {
	const { engine, state, showToast, reloadAll } = deps;

	function toggleSelectionMode() {
		state.selectionMode = !state.selectionMode;
		if (!state.selectionMode) state.selectedIds = [];
	}

	function selectAll() {
		state.selectedIds = state.tracks.map((t) => t.id).filter(isEngineId);
	}

	function clearSelection() {
		state.selectedIds = [];
	}

	function toggleSelect(id: EngineId | undefined) {
		if (!isEngineId(id)) return;
		state.selectedIds = state.selectedIds.includes(id)
			? state.selectedIds.filter((s) => s !== id)
			: [...state.selectedIds, id];
	}

	function endSelection() {
		state.selectedIds = [];
		state.selectionMode = false;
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
			const ids = [...state.selectedIds];
			const answer = await engine.batchDeleteTracks(ids);
			showToast(`${readCount(answer, 'count') ?? ids.length} track(s) deleted`);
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

	// A second press of Apply while the update runs sends nothing.
	const batchEdit = { applying: false };

	async function applyBatchEdit() {
		const updates = batchUpdates(state.batchEditFields);
		if (Object.keys(updates).length === 0) {
			showToast('No fields to update', 'error');
			return;
		}
		await whileBusy(batchEdit, 'applying', async () => {
			try {
				const ids = [...state.selectedIds];
				const answer = await engine.batchUpdateTracks(ids, updates);
				showToast(`${readCount(answer, 'updated_count') ?? ids.length} track(s) updated`);
				closeBatchEdit(true);
				endSelection();
				await reloadAll();
			} catch {
				showToast('Batch update failed', 'error');
			}
		});
	}

	return {
		toggleSelectionMode,
		selectAll,
		clearSelection,
		toggleSelect,
		endSelection,
		batchDelete,
		openBatchEdit,
		closeBatchEdit,
		setBatchField,
		applyBatchEdit
	};
}
