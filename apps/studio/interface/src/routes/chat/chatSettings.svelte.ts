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

	/**
	 * A new agent: its prompt goes into the open conversation's overrides and is stored with
	 * it. While that conversation loads, the overrides held are not its own yet: the prompt
	 * waits for them, and goes with that conversation whatever is open by then.
	 */
	function selectAgent(agent: AgentId) {
		state.selectedAgent = agent;
		const prompt = (overrides: ChatOverrides) => ({ ...overrides, system_prompt: agentById(agent).systemPromptHint });
		const record = state.conversation;
		if (record === null) {
			state.overridesWithoutConversation = prompt(state.overridesWithoutConversation);
			return;
		}
		const usePrompt = () => {
			if (conversations.gone(record)) return;
			record.changeOverrides(prompt);
			const overrides = $state.snapshot(record.overrides) as ChatOverrides;
			engine.updateConversation(record.id, { overrides }).catch(() => {});
		};
		if (record.loaded && record.load === null) usePrompt();
		else conversations.arrived(record).then(usePrompt, () => {}); // not opened: nothing to store it with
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
		const record = state.conversation;
		if (record === null) state.overridesWithoutConversation = { ...overrides };
		else record.changeOverrides(() => ({ ...overrides }));
		state.settingsOpen = false;
	}

	/**
	 * The extraction of the open conversation. Its answer is shown only while that conversation
	 * is still the one shown: otherwise neither the question nor an error appears.
	 */
	async function extractToStudio() {
		const record = state.conversation;
		if (record === null) return;
		const stillShown = () => state.conversation === record;
		await whileBusy(
			state,
			'isExtracting',
			async () => {
				await conversations.arrived(record);
				if (!stillShown()) return;
				// The count of the conversation's own list.
				const count = storedCount(record.messages);
				// Without parameters there is nothing to send to the studio: the extraction failed.
				const extracted = required(readExtractedParams(await engine.extractParams(record.id, { message_count: count })));
				if (!stillShown()) return;
				state.extracted = extracted;
				state.extractOpen = true;
			},
			(err) => {
				if (stillShown()) showError(errorMessage(err, 'Extraction failed'));
			}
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
