// The generation servers section: the add/edit form and the actions on each server.

import type { GenerationServer } from '$lib/api/backendClient';
import { asRecord, recordsOf } from '$lib/api/records';
import { whileBusy } from '$lib/busy';
import { errorMessage } from '$lib/errors';
import type { DeepReadonly } from '$lib/stores/store';
import type { SettingsContext } from './settingsPage.svelte';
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

export function createServersSection({ state, engine, say, failure, confirm, readServers }: SettingsContext) {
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
		state.form = formOfServer(server);
		state.editingId = server.id ?? null;
		state.formOpen = true;
	}

	function setFormField(key: keyof ServerForm, value: string): void {
		state.form = { ...state.form, [key]: value };
	}

	/** After a change the list is read again; when that fails the list stays as the user saw it. */
	async function reloadAfter(done: string): Promise<void> {
		try {
			await readServers();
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

	async function removeServer(server: Server): Promise<void> {
		if (!(await confirm(removeQuestion(server)))) return;
		try {
			await engine.deleteServer(server.id ?? '');
			state.servers = state.servers.filter((s) => s.id !== server.id);
			say('Server removed', 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to remove server'), 'error');
		}
	}

	async function testOne(server: Server): Promise<void> {
		const id = server.id ?? '';
		if (state.testingId === id) return;
		state.testingId = id;
		try {
			const result = asRecord<{ health_status?: string; last_error?: string; last_health_check?: string }>(
				await engine.testServer(id)
			) ?? {};
			state.servers = withTestResult(state.servers, id, result);
			say(testResultText(result), result.health_status === 'healthy' ? 'success' : 'error');
		} catch (err) {
			say(errorMessage(err, 'Connection test failed'), 'error');
		} finally {
			state.testingId = null;
		}
	}

	async function toggleServer(server: Server): Promise<void> {
		const enabled = !server.enabled;
		try {
			await engine.updateServer(server.id ?? '', { enabled });
			state.servers = state.servers.map((s) => (s.id === server.id ? { ...s, enabled } : s));
		} catch (err) {
			say(errorMessage(err, 'Failed to toggle server'), 'error');
		}
	}

	async function makeDefault(server: Server): Promise<void> {
		try {
			await engine.setDefaultServer(server.id ?? '');
			state.servers = state.servers.map((s) => ({ ...s, is_default: s.id === server.id }));
			say('Default server updated', 'success');
		} catch (err) {
			say(errorMessage(err, 'Failed to set default'), 'error');
		}
	}

	async function checkAll(): Promise<void> {
		if (state.servers.length === 0) return;
		await whileBusy(
			state,
			'checkingAll',
			async () => {
				const answer = asRecord<{ results?: unknown }>(await engine.checkAllServers());
				const results = recordsOf<{ server_id?: string; health_status?: string; last_error?: string }>(answer?.results);
				state.servers = withCheckResults(state.servers, results);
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

	return {
		openAdd,
		openEdit,
		cancelForm: resetForm,
		setFormField,
		submitForm,
		removeServer,
		testOne,
		toggleServer,
		makeDefault,
		checkAll,
		addPreset
	};
}
