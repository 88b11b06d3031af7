// A Slack search that never finishes its body: headers, then a byte of white space every two
// seconds. Every read gets something, so the relay's per-read stall timeout (60 s) never fires;
// the overall deadline of a request (120 s) must end it. Outlook's mention is stored meanwhile,
// and Slack's part of the sync must end with its console line soon after the deadline. Needs
// build-faults/ (no poll during the wait).
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { startDriven } from '../lib/driven.mjs';
import { isAlive, sleep, waitFor } from '../lib/proc.mjs';
import {
  chooseTriage, connect, disconnect, newConfigHome, prepareDatabase, recordConsole, startServices, storedIds,
  takeConsole, triageCount,
} from '../faults/lib.mjs';

const DEADLINE_MS = 120_000;
const WAIT_MS = DEADLINE_MS + 30_000;

let services;
let catcher;
let app;

before(async () => {
  services = await startServices();
  catcher = await startCatcher();
}, { timeout: 30_000 });

after(async () => {
  await app?.quit();
  await disconnect();
  await catcher?.close();
  await services?.close();
});

test('a Slack search that drips its body for good: Outlook is stored, and Slack gives up at the deadline', async () => {
  const { home, db } = newConfigHome('drip');
  await prepareDatabase(home, db);
  await connect(services.fakes);
  app = await startDriven({ extraEnv: { ...catcher.proxyEnv, XDG_CONFIG_HOME: home } });
  await waitFor(async () => (await triageCount(app)) === 8, { timeout: 20_000, what: 'the start-up sync' });
  await recordConsole(app);

  const mail = await (await fetch(`${services.fakes.origins.slackWeb}/__admin/outlook/messages`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ subject: 'During the drip' }),
  })).json();
  services.front.set('slackApi', 'drip');
  const started = Date.now();
  await chooseTriage(app);
  await waitFor(async () => (await storedIds(db, `id = 'outlook-${mail.id}'`)).size === 1,
    { timeout: 20_000, what: 'the Outlook mention during the drip' });
  const outlookAfter = Date.now() - started;

  let endedAfter = null;
  const lines = [];
  while (Date.now() - started < WAIT_MS) {
    await sleep(1000);
    lines.push(...(await takeConsole(app)));
    if (lines.some(e => /Sync failed for connector "slack"/.test(e.text))) {
      endedAfter = Date.now() - started;
      break;
    }
  }
  assert.ok(isAlive(app.pid), 'the app runs');
  const stillOpen = services.front.pending('slackApi');
  services.front.release('slackApi');
  services.front.set('slackApi', 'pass');
  console.log(`# drip: the Outlook mention was stored ${outlookAfter} ms into the sync, while Slack's search dripped`);
  console.log(endedAfter === null
    ? `# drip: Slack's part of the sync had not ended after ${WAIT_MS / 1000} s (deadline ${DEADLINE_MS / 1000} s)`
    : `# drip: Slack's part of the sync ended after ${endedAfter} ms with its console line (deadline ${DEADLINE_MS / 1000} s)`);
  assert.ok(endedAfter !== null, 'Slack gives up at the deadline');
  assert.ok(endedAfter >= DEADLINE_MS - 2000, `not before the deadline (${endedAfter} ms)`);
  assert.equal(stillOpen, 0, 'the relay closed the dripping request');
}, { timeout: 4 * 60_000 });
