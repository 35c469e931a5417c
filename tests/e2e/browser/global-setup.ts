import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../../..');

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

export default async function globalSetup() {
	const uiDir = resolve(process.env.PLOVEX_UI_DIR ?? resolve(root, 'apps/studio/interface/build'));
	if (!existsSync(resolve(uiDir, 'index.html'))) {
		throw new Error(`no built interface in ${uiDir} (run npm run build in apps/studio/interface)`);
	}
	const children: ChildProcess[] = [];
	// The browser branch's engine also serves the interface; the desktop branch loads the
	// interface from there too, but talks to a second engine on another origin. A third
	// instance stands in for the local chat-model server (its model list).
	const [uiUrl, engineUrl, chatModelsUrl] = await Promise.all([
		startEngine(['--serve-ui', uiDir], children),
		startEngine([], children),
		startEngine([], children)
	]);
	process.env.PLOVEX_E2E_UI_URL = uiUrl;
	process.env.PLOVEX_E2E_ENGINE_URL = engineUrl;
	process.env.PLOVEX_E2E_CHAT_MODELS_URL = chatModelsUrl;
	return async () => {
		for (const child of children) child.kill('SIGTERM');
	};
}
