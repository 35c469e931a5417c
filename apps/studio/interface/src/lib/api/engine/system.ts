// The engine's machine: GPU status, statistics and updates.

import { readFlag, readListOf, readNumber, readRecord, readText } from '../read';
import { get } from '../request';
import type { EngineStats, GpuDevice, GpuStatus, UpdateInfo } from '../types';

/** A GPU of the status, or null when the value is no record. */
export const readGpuDevice = (value: unknown): GpuDevice | null =>
	readRecord(value, {
		index: readNumber,
		name: readText,
		utilization_percent: readNumber,
		temperature_c: readNumber,
		memory_total_mb: readNumber,
		memory_used_mb: readNumber,
		memory_free_mb: readNumber
	});

/** The GPU status, or null when the value is no record. */
export const readGpuStatus = (value: unknown): GpuStatus | null =>
	readRecord(value, {
		available: readFlag,
		devices: (list) => readListOf(list, readGpuDevice),
		coordinator_status: readText,
		active_jobs: readNumber,
		queued_jobs: readNumber,
		last_checked: readText,
		suggest_cloud: readFlag
	});

/** The statistics, or null when the value is no record. */
export const readStats = (value: unknown): EngineStats | null =>
	readRecord(value, { total_tracks: readNumber, total_jobs: readNumber, credits_used: readNumber });

/**
 * An update check's answer, or null when it does not say what the page shows: whether an
 * update is there, the running version, and for an update its version.
 */
export function readUpdateInfo(value: unknown): UpdateInfo | null {
	const info = readRecord(value, {
		update_available: readFlag,
		current_version: readText,
		latest_version: readText,
		download_url: readText,
		release_notes: readText
	});
	if (info?.update_available === undefined || !info.current_version) return null;
	if (info.update_available && !info.latest_version) return null;
	return info;
}

export const getGpuStatus = () => get('/gpu-status');
export const getStats = () => get('/stats');
export const checkUpdates = () => get('/check-updates');
