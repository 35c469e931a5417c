// Work for the moment after the next frame has been drawn: its style, layout and painting
// are done by then, so reading sizes there lays nothing out again. A message posted from the
// frame's animation callback runs as the first task after the frame (a timer would wait at
// least its clamp). Where there are no frames (tests without a renderer), after a timer.
export function afterNextFrame(fn: () => void): void {
	if (typeof requestAnimationFrame !== 'function') {
		setTimeout(fn, 16);
		return;
	}
	requestAnimationFrame(() => {
		const channel = new MessageChannel();
		channel.port1.onmessage = () => {
			channel.port1.close();
			fn();
		};
		channel.port2.postMessage(null);
	});
}
