// The application's version as the interface shows it. It comes from package.json, which the
// build checks against the project's version (CMakeLists.txt), so no second copy can drift.
import { version } from '../../package.json';

export const APP_VERSION: string = version;
