// The generation servers section: the server list, the add/edit form and the actions on each
// server.

import {
	readCheckAllResults,
	readHealthResult,
	readServerList,
	required,
	OddAnswer,
	type GenerationServer
} from '$lib/api/backendClient';
import { isEngineId } from '$lib/api/records';
import { whileBusy } from '$lib/busy';
import { errorMessage } from '$lib/errors';
import { newestAnswer } from '$lib/newest';
import { defineStore, type DeepReadonly } from '$lib/stores/store';
import type { SectionHelpers, SettingsDeps } from './settingsPage.svelte';
import {
	EMPTY_SERVER_FORM,
	canSubmitServer,
	formOfServer,
	presetFailureText,
	reloadFailedText,
	removeQuestion,
	serverFormBody,
	testResultText,
	withCheckResults,
	withTestResult,
	type ServerForm
} from './settingsView';

type Server = DeepReadonly<GenerationServer>;

export function createServersSection({
	engine,
	say,
	failure,
	confirm
}: SectionHelpers & Pick<SettingsDeps, 'confirm'>) {
	const state = $state({
		/** The engine's servers, in the order the engine gives them. */
		list: [] as GenerationServer[],
		/** The add/edit form: open, its values, and the id of the server edited (none while adding). */
		form: { ...EMPTY_SERVER_FORM } as ServerForm,
		formOpen: false,
		editingId: null as string | null,
		submitting: false,
		/** The server whose test runs: one at a time. */
		testingId: null as string | null,
		checkingAll: false,
		addingPreset: false
	});
	// Only the answer to the latest reading of the list is taken.
	const listReads = newestAnswer();

	/** Reads the server list again; fails with the reading's failure. */
	async function read(): Promise<void> {
		const reading = listReads.start();
		const servers = readServerList(await engine.listServers());
		if (reading.current) state.list = servers;
	}

	function resetForm(): void {
		state.form = { ...EMPTY_SERVER_FORM };
		state.formOpen = false;
		state.editingId = null;
	}

	function openAdd(): void {
		resetForm();
		state.formOpen = true;
	}

	function openEdit(server: Server): void {
		// A server without an id cannot be named in a change (saving would add a new one).
		if (!isEngineId(server.id)) return;
		state.form = formOfServer(server);
		state.editingId = server.id;
		state.formOpen = true;
	}

	function setFormField(key: keyof ServerForm, value: string): void {
		state.form = { ...state.form, [key]: value };
	}

	/** After a change the list is read again; when that fails the list stays as the user saw it. */
	async function reloadAfter(done: string): Promise<void> {
		try {
			await read();
		} catch (err) {
			say(reloadFailedText(done, err), 'error');
		}
	}

	async function submitForm(): Promise<void> {
		if (!canSubmitServer(state.form)) return;
		const body = serverFormBody(state.form);
		const editing = state.editingId;
		await whileBusy(
			state,
			'submitting',
			async () => {
				if (editing !== null) await engine.updateServer(editing, body);
				else await engine.addServer(body);
				const done = editing !== null ? 'Server updated' : 'Server added';
				say(done, 'success');
				resetForm();
				// A failed reading is shown as such by reloadAfter, never as a failed add.
				await reloadAfter(done);
			},
			failure('Failed to add server')
		);
	}

	async function remove(server: Server): Promise<void> {
		const id = server.id;
		if (!isEngineId(id)) return;
		if (!(await confirm(removeQuestion(server)))) return;
		try {
			await engine.deleteServer(id);
			state.list = state.list.filter((s) => s.id !== server.id);
			say('Server removed', 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to remove server'), 'error');
		}
	}

	async function test(server: Server): Promise<void> {
		const id = server.id;
		if (!isEngineId(id) || state.testingId === id) return;
		state.testingId = id;
		try {
			// An answer without the server's health is a failed test.
			const result = required(readHealthResult(await engine.testServer(id)));
			if (result.health_status === undefined) throw new OddAnswer();
			state.list = withTestResult(state.list, id, result);
			say(testResultText(result), result.health_status === 'healthy' ? 'success' : 'error');
		} catch (err) {
			say(errorMessage(err, 'Connection test failed'), 'error');
		} finally {
			state.testingId = null;
		}
	}

	async function toggle(server: Server): Promise<void> {
		const id = server.id;
		if (!isEngineId(id)) return;
		const enabled = !server.enabled;
		try {
			await engine.updateServer(id, { enabled });
			state.list = state.list.map((s) => (s.id === server.id ? { ...s, enabled } : s));
		} catch (err) {
			say(errorMessage(err, 'Failed to toggle server'), 'error');
		}
	}

	async function makeDefault(server: Server): Promise<void> {
		const id = server.id;
		if (!isEngineId(id)) return;
		try {
			await engine.setDefaultServer(id);
			state.list = state.list.map((s) => ({ ...s, is_default: s.id === server.id }));
			say('Default server updated', 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to set default'), 'error');
		}
	}

	async function checkAll(): Promise<void> {
		if (state.list.length === 0) return;
		await whileBusy(
			state,
			'checkingAll',
			async () => {
				const results = readCheckAllResults(await engine.checkAllServers());
				state.list = withCheckResults(state.list, results);
				say('All servers checked', 'success');
			},
			failure('Health check failed')
		);
	}

	async function addPreset(): Promise<void> {
		await whileBusy(
			state,
			'addingPreset',
			async () => {
				await engine.addCloudPreset();
				say('ACE Music Cloud added', 'success');
				await reloadAfter('ACE Music Cloud added');
			},
			(err) => say(presetFailureText(err), 'error')
		);
	}

	return defineStore(state, {
		read,
		openAdd,
		openEdit,
		cancelForm: resetForm,
		setFormField,
		submitForm,
		remove,
		test,
		toggle,
		makeDefault,
		checkAll,
		addPreset
	});
}
