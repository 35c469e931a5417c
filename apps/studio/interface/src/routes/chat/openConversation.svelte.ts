// The conversation open on the Chat page, as one record: its id, whether its list is in, its
// messages and its overrides. Opening another conversation (or none) replaces the record as a
// whole; a reload of the same conversation keeps it. Every action holds on to the record it
// started on, so it reads and changes only that conversation, whatever is open by the time
// its answer arrives.

import type { ChatOverrides, EngineId } from '$lib/api/backendClient';
import { newestAnswer } from '$lib/newest';
import type { ConversationMessage } from './chatContext';

/** Where a message stands, so that it can be found again in a reloaded list. */
type Address =
	/** A message of the last load: its engine id, when it had one. */
	| { kind: 'id'; id: string | undefined }
	/** A message added since: its place on the engine, and what it says. */
	| { kind: 'place'; place: number; role: string | undefined; content: string | undefined };

const stored = (messages: readonly ConversationMessage[]) => messages.filter((m) => !m.unsent);

/**
 * The position of an addressed message in a list of stored messages: by its id only when that
 * id occurs exactly once, by its place only when the entry there has its role and content; -1
 * when the page cannot tell which entry it is.
 */
function positionIn(list: readonly ConversationMessage[], address: Address): number {
	if (address.kind === 'id') {
		const matches = list.flatMap((m, i) => (address.id !== undefined && m.id === address.id ? [i] : []));
		return matches.length === 1 ? matches[0]! : -1;
	}
	const entry = list[address.place];
	return entry !== undefined && entry.role === address.role && entry.content === address.content ? address.place : -1;
}

export class OpenConversation {
	readonly id: EngineId;
	/** The list (and the overrides) are this conversation's own: its first load has answered. */
	loaded = $state(false);
	messages: ConversationMessage[] = $state([]);
	overrides: ChatOverrides = $state({});
	/** How many of `messages`, from the start, the last load brought; the rest were added since. */
	fromLoad = 0;
	/** The latest load under way, until it has answered. */
	load: Promise<void> | null = null;
	/** Its loads: only the newest answer fills the record. */
	readonly loads = newestAnswer();
	/** The list may not be the engine's: the reload after a failed turn failed. */
	unsure = false;
	/** Changes of the overrides made while a load was under way, made again on its answer. */
	private pendingOverrides: ((overrides: ChatOverrides) => ChatOverrides)[] = [];
	/** A view's key for an engine id: the id the message had when its view was made. */
	private readonly viewKeys = new Map<string, string>();
	/** The conversation to go back to when this one's first load fails (always a loaded one). */
	returnTo: OpenConversation | null;

	constructor(id: EngineId, returnTo: OpenConversation | null = null) {
		this.id = id;
		this.returnTo = returnTo;
	}

	/** The list shown is the engine's list, and no load of it is under way. */
	get settled(): boolean {
		return this.loaded && this.load === null && !this.unsure;
	}

	/** A load answered: the engine's list and overrides replace the record's. */
	takeLoad(messages: readonly ConversationMessage[], overrides: ChatOverrides) {
		if (this.loaded) this.keepViews(messages);
		let next = { ...overrides };
		for (const change of this.pendingOverrides) next = change(next);
		this.overrides = next;
		this.messages = [...messages];
		this.fromLoad = messages.length;
		this.loaded = true;
	}

	/** A change of the overrides; one made while a load is under way outlives its answer. */
	changeOverrides(change: (overrides: ChatOverrides) => ChatOverrides) {
		this.overrides = change(this.overrides);
		if (this.load !== null) this.pendingOverrides.push(change);
	}

	/** The load under way has answered (or failed). */
	loadEnded() {
		this.load = null;
		this.pendingOverrides = [];
	}

	/** A message added in this session (the user's, or a reply): after the list. */
	add(message: ConversationMessage) {
		this.messages = [...this.messages, message];
	}

	/** The key of a message's view: it stays when a reload gives an added message the engine's id. */
	viewKey(id: string | undefined): string | undefined {
		return id === undefined ? undefined : (this.viewKeys.get(id) ?? id);
	}

	/** Where the stored message at `index` stands, for finding it in a later list. */
	address(index: number): Address | null {
		const message = stored(this.messages)[index];
		if (message === undefined) return null;
		const at = this.messages.indexOf(message);
		if (at < this.fromLoad) return { kind: 'id', id: message.id };
		const loadedListed = stored(this.messages.slice(0, this.fromLoad)).length;
		const rank = stored(this.messages.slice(this.fromLoad, at)).length;
		return { kind: 'place', place: loadedListed + rank, role: message.role, content: message.content };
	}

	/** The engine's position of an addressed message in the list held now (-1: not found). */
	find(address: Address): number {
		return positionIn(stored(this.messages), address);
	}

	// The messages added since the last load that the new list holds at their place keep the
	// views they had (an editor open on one stays open, with its text).
	private keepViews(next: readonly ConversationMessage[]) {
		const list = stored(next);
		stored(this.messages).forEach((message, index) => {
			if (this.messages.indexOf(message) < this.fromLoad || message.id === undefined) return;
			const address = this.address(index);
			const position = address === null ? -1 : positionIn(list, address);
			const engineId = position < 0 ? undefined : list[position]!.id;
			if (engineId !== undefined && engineId !== message.id) this.viewKeys.set(engineId, this.viewKey(message.id)!);
		});
	}
}
