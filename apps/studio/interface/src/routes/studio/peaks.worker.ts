// The waveform's peaks, computed off the page's main thread (see computePeaksOffThread).
import { answerPeaks, PEAKS_WORKER_READY, type PeaksRequest } from './waveform';

self.onmessage = (event: MessageEvent<PeaksRequest>) => {
	const answer = answerPeaks(event.data);
	self.postMessage(answer, { transfer: [answer.peaks.buffer] });
};
self.postMessage(PEAKS_WORKER_READY);
