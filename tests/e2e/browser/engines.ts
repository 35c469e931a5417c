import { spawn, type ChildProcess } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

/** The fake engines of one Playwright worker, each on a free port of its own. */
export interface Engines {
	/** The browser branch's engine, which also serves the built interface. */
	ui: string;
	/** The desktop branch's engine, on another origin than the interface. */
	engine: string;
	/** A stand-in for the local chat-model server (its model list). */
	chatModels: string;
	stop: () => Promise<void>;
}

/** Starts one fake engine on a free port and answers its base URL. */
function startEngine(args: string[], children: ChildProcess[]): Promise<string> {
	const child = spawn('python3', [resolve(root, 'tests/fixtures/fake_engine.py'), '--port', '0', ...args], {
		stdio: ['ignore', 'pipe', 'inherit']
	});
	children.push(child);
	return new Promise((resolvePromise, reject) => {
		let out = '';
		child.stdout!.on('data', (data: Buffer) => {
			out += data.toString();
			const match = /fake-engine listening on (http:\/\/\S+)/.exec(out);
			if (match) resolvePromise(match[1]!);
		});
		child.on('exit', (code) => reject(new Error(`fake engine ended early (exit ${code})`)));
	});
}

/** Ends the engines and waits until each has gone. */
async function stopAll(children: ChildProcess[]) {
	await Promise.all(
		children.map(
			(child) =>
				new Promise<void>((done) => {
					if (child.exitCode !== null || child.signalCode !== null) return done();
					child.once('exit', () => done());
					child.kill('SIGTERM');
				})
		)
	);
}

/** Starts the three fake engines of a worker, serving the built interface in `uiDir`. */
export async function startEngines(uiDir: string): Promise<Engines> {
	const children: ChildProcess[] = [];
	try {
		const [ui, engine, chatModels] = await Promise.all([
			startEngine(['--serve-ui', uiDir], children),
			startEngine([], children),
			startEngine([], children)
		]);
		return { ui, engine, chatModels, stop: () => stopAll(children) };
	} catch (error) {
		await stopAll(children);
		throw error;
	}
}

/** The built interface the engines serve: PLOVEX_UI_DIR, or the interface's own build folder. */
export const uiDir = () => resolve(process.env.PLOVEX_UI_DIR ?? resolve(root, 'apps/studio/interface/build'));
