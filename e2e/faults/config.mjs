// The ports of the fault tests' own fakes. They differ from the ordinary whole-app build's, so
// both suites can run side by side on one machine; faults/build.sh bakes them into the build.
import { SERVICES, buildSettings, originsFor } from '../fake-services/config.mjs';

export const FAULT_PORTS = Object.freeze(Object.fromEntries(SERVICES.map((s, i) => [s, 18180 + i])));

/** Where the app built by faults/build.sh sends each service's calls. */
export const FAULT_ORIGINS = Object.freeze(originsFor(FAULT_PORTS));

/** Build settings: the fault ports and a poll of `pollMs`. */
export function faultBuildSettings(pollMs) {
  return { ...buildSettings(FAULT_ORIGINS), STILLVANE_POLL_INTERVAL_MS: String(pollMs) };
}

if (process.argv[1]?.endsWith('config.mjs') && process.argv[2]) {
  for (const [name, value] of Object.entries(faultBuildSettings(Number(process.argv[2])))) console.log(`-D${name}=${value}`);
}
