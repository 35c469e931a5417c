// Records of the engine's answers as the decoders beside each endpoint (engine/*.ts) give
// them: every field present has been checked to be of its type; a field the engine left out
// or sent as something else is missing, and pages fall back where a value is missing.

/** An engine id, read once at the boundary as text (a number id becomes its decimal text). */
export type EngineId = string;

/** A credit of a track: a person and their role. */
export interface TrackCredit {
	name: string;
	role: string;
}

/** The engine's track record. */
export interface LibraryTrack {
	id?: EngineId;
	title?: string;
	artist?: string;
	album?: string;
	genre?: string;
	mood?: string;
	bpm?: number | null;
	key?: string;
	/** One text, or a list of texts. */
	tags?: string[] | string;
	lyrics?: string;
	notes?: string;
	rating?: number;
	duration_seconds?: number;
	duration?: number;
	created_at?: string;
	createdAt?: string;
	file_format?: string;
	file_size_bytes?: number;
	lrc_url?: string;
	artwork_url?: string;
	credits?: TrackCredit[];
	audio_url?: string;
	file_url?: string;
	audioUrl?: string;
}

export interface Conversation {
	id?: EngineId;
	title?: string;
	pinned?: boolean;
	updated_at?: string;
	message_count?: number;
}

export interface ChatMessage {
	id?: EngineId;
	role?: string;
	/** Text; anything else the engine sent is kept as its JSON text. */
	content?: string;
	timestamp?: string;
	created_at?: string;
	edited?: boolean;
	tracks?: MessageTrack[];
	/**
	 * An entry of the engine's list that is no message record: it keeps its position (the
	 * index that edits and deletions send) but offers no action.
	 */
	unreadable?: true;
}

/** A track a chat message names. */
export interface MessageTrack {
	id?: EngineId;
	title?: string;
	genre?: string;
}

export interface ChatOverrides {
	system_prompt?: string;
	temperature?: number;
	top_p?: number;
	max_tokens?: number;
}

/** The answer of `getModels`. */
export interface ModelsAnswer {
	models?: ModelInfo[];
	default_model?: string;
	ace_step?: { available?: boolean };
}

export interface ConversationDetail {
	messages?: ChatMessage[];
	overrides?: ChatOverrides;
}

export interface ExtractedParams {
	genre?: string;
	mood?: string;
	tags?: string;
	lyrics?: string;
	explanation?: string;
	tempo?: number;
	duration?: number;
	instrumental?: boolean;
}

export interface CaptionEnhancement {
	enhanced_caption?: string;
	suggestions?: string[];
}

export type JobStatus = 'queued' | 'running' | 'processing' | 'completed' | (string & {});

export interface GenerationJob {
	id?: EngineId;
	status?: JobStatus;
	stage?: string;
	progress?: number;
	message?: string;
	result?: { variants?: LibraryTrack[]; tracks?: LibraryTrack[] };
}

export interface AudioAnalysis {
	bpm?: number;
	key?: string;
	duration?: number;
}

export interface ExportResult {
	download_url?: string;
	filename?: string;
}

export interface SessionParameters {
	genre?: string;
	mood?: string;
	tempo?: number | null;
	duration?: number;
	instrumental?: boolean;
	lyrics?: string;
	/** Sent as a text or as a list of texts (joined with ", "). */
	tags?: string;
	guidance_scale?: number;
	num_inference_steps?: number | null;
	seed?: number | null;
}

export interface StudioSession {
	id?: EngineId;
	name?: string;
	description?: string;
	parameters?: SessionParameters;
	updated_at?: string;
	job_count?: number;
}

export interface GenerationServer {
	id?: EngineId;
	name?: string;
	url?: string;
	api_key?: string;
	max_concurrent?: number;
	priority?: number;
	enabled?: boolean;
	is_default?: boolean;
	is_preset?: boolean;
	health_status?: string;
	last_error?: string;
	last_health_check?: string;
	/** Sent as a list of texts or as one text. */
	capabilities?: string[];
	active_jobs?: number;
}

export interface ServerHealthResult {
	health_status?: string;
	last_error?: string;
	last_health_check?: string;
}

export interface EngineSettings {
	default_duration?: number;
	default_tempo?: number;
	default_genre?: string;
	default_mood?: string;
	waveform_color?: string;
	library_view?: string;
	library_sort_by?: string;
	library_sort_order?: string;
	default_instrumental?: boolean;
	auto_play_generated?: boolean;
	show_advanced_params?: boolean;
	notify_job_complete?: boolean;
	notify_job_failed?: boolean;
	generation_backend?: string;
	ace_music_api_key?: string;
	default_model_id?: string;
}

export interface ModelInfo {
	id?: EngineId;
	name?: string;
	version?: string;
	description?: string;
	status?: string;
	max_duration_seconds?: number;
	supports_lyrics?: boolean;
	/** Sent as a list of texts or as one text. */
	capabilities?: string[];
}

export interface GpuDevice {
	index?: number;
	name?: string;
	utilization_percent?: number;
	temperature_c?: number;
	memory_total_mb?: number;
	memory_used_mb?: number;
	memory_free_mb?: number;
}

export interface GpuStatus {
	available?: boolean;
	devices?: GpuDevice[];
	coordinator_status?: string;
	active_jobs?: number;
	queued_jobs?: number;
	last_checked?: string;
	suggest_cloud?: boolean;
}

export interface SharingConfig {
	auth_mode?: 'local' | 'open' | 'production' | (string & {});
	access_url?: string;
	local_ip?: string;
	host?: string;
	port?: number;
	api_key?: string;
	api_key_set?: boolean;
}

export interface UpdateInfo {
	update_available?: boolean;
	current_version?: string;
	latest_version?: string;
	download_url?: string;
	release_notes?: string;
}

export interface EngineStats {
	total_tracks?: number;
	total_jobs?: number;
	credits_used?: number;
}

/** The host's answer to `get_backend_status`. */
export type BackendStatus =
	| { status: 'connected'; url: string; server: unknown }
	| { status: 'error'; url: string; code: number }
	| { status: 'disconnected'; url: string; error: string };
