import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { uiDir } from './engines';

// Each worker starts its own fake engines (the `engines` fixture of support.ts); the run only
// checks once that there is an interface for them to serve.
export default function globalSetup() {
	if (!existsSync(resolve(uiDir(), 'index.html'))) {
		throw new Error(`no built interface in ${uiDir()} (run npm run build in apps/studio/interface)`);
	}
}
