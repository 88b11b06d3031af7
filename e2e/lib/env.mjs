// What e2e/run.sh set up for this run, with a clear failure when the runner is started bare.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: start the whole-app tests with e2e/run.sh`);
  return value;
}

export const env = {
  get bin() { return required('STILLVANE_BIN'); },
  /** The build whose page talks to the fake services (e2e/build-e2e.sh). */
  get fakesBin() {
    const value = process.env.STILLVANE_FAKES_BIN;
    if (!value) throw new Error('no build against the fake services: run e2e/build-e2e.sh (or set STILLVANE_E2E_BIN)');
    return value;
  },
  get tools() { return required('E2E_TOOLS'); },
  get tmp() { return required('E2E_TMP'); },
  get notifications() { return required('E2E_NOTIFICATIONS'); },
  get trayItems() { return required('E2E_TRAY_ITEMS'); },
  get openedUrls() { return required('E2E_OPENED_URLS'); },
};

export const artifactsDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'artifacts');
