// The Chat page's agent and settings, and the extraction of parameters for the studio.

import { readExtractedParams, required, type ChatOverrides } from '$lib/api/backendClient';
import { whileBusy } from '$lib/busy';
import { errorMessage } from '$lib/errors';
import { STORAGE_KEYS } from '$lib/storage';
import { agentById, type AgentId } from './agents';
import { storedCount, type ChatContext } from './chatContext';
import type { Conversations } from './chatConversations';
import { extractionPreset } from './settings';

export function createChatSettings(deps: ChatContext, conversations: Conversations) {
	const { engine, state, showError } = deps;

	function storeOverrides() {
		const id = state.activeConversationId;
		if (id === null) return;
		const overrides = $state.snapshot(state.overrides) as ChatOverrides;
		engine.updateConversation(id, { overrides }).catch(() => {});
	}

	/**
	 * A new agent: its prompt goes into the open conversation's overrides and is stored with
	 * it. While that conversation loads, the overrides shown are not its own yet: the prompt
	 * waits for them.
	 */
	function selectAgent(agent: AgentId) {
		state.selectedAgent = agent;
		const id = state.activeConversationId;
		const usePrompt = () => {
			state.overrides = { ...state.overrides, system_prompt: agentById(agent).systemPromptHint };
			storeOverrides();
		};
		if (id === null || conversations.settled(id)) {
			usePrompt();
			return;
		}
		conversations.arrivedList(id).then(
			() => {
				if (conversations.settled(id)) usePrompt();
			},
			() => {} // not opened: nothing to store it with
		);
	}

	function setAutoGenerate(on: boolean) {
		state.autoGenerate = on;
		deps.storage.set(STORAGE_KEYS.autoGenerate, on ? 'true' : 'false');
	}

	function setSidebarOpen(open: boolean) {
		state.sidebarOpen = open;
	}

	function setSettingsOpen(open: boolean) {
		state.settingsOpen = open;
	}

	/**
	 * "Save Settings": the new overrides, for the next messages. Nothing is sent to the engine:
	 * they last until the conversation is loaded again or the page is left.
	 */
	function saveSettings(overrides: ChatOverrides) {
		state.overrides = { ...overrides };
		state.settingsOpen = false;
	}

	async function extractToStudio() {
		const id = state.activeConversationId;
		if (id === null) return;
		await whileBusy(
			state,
			'isExtracting',
			async () => {
				// The count of the conversation's own list, once it is in.
				const count = storedCount(await conversations.arrivedList(id));
				// Without parameters there is nothing to send to the studio: the extraction failed.
				state.extracted = required(readExtractedParams(await engine.extractParams(id, { message_count: count })));
				state.extractOpen = true;
			},
			(err) => showError(errorMessage(err, 'Extraction failed'))
		);
	}

	/** "Send to The Engineer". */
	async function sendToEngineer() {
		selectAgent('engineer');
		await extractToStudio();
	}

	function closeExtraction() {
		state.extractOpen = false;
		state.extracted = null;
	}

	function applyExtraction() {
		if (!state.extracted) return;
		deps.studio.applyPreset(extractionPreset(state.extracted, deps.studio.params));
		closeExtraction();
		deps.navigate('/studio');
	}

	/** Escape: the innermost open layer closes. */
	function closeTopDialog() {
		if (state.extractOpen) closeExtraction();
		else if (state.settingsOpen) state.settingsOpen = false;
		else if (state.sidebarOpen) state.sidebarOpen = false;
	}

	return {
		selectAgent,
		setAutoGenerate,
		setSidebarOpen,
		setSettingsOpen,
		saveSettings,
		extractToStudio,
		sendToEngineer,
		closeExtraction,
		applyExtraction,
		closeTopDialog
	};
}
