// The background poll run for a long time against the fakes, with all three sources connected:
// the host's and the web process's memory after the first 50 polls and after the last, and the
// descriptors each holds, printed as figures with PASS or MISS. Needs a build with a short poll
// (e2e/faults/build.sh build-poll 1000); SOAK_POLLS (default 500) sets the number of polls.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { isAlive, sleep, waitFor } from '../lib/proc.mjs';
import {
  connect, disconnect, footprint, launchBare, networkProcessOf, newConfigHome, prepareDatabase, startServices,
  webProcessOf,
} from '../faults/lib.mjs';

const POLLS = Number(process.env.SOAK_POLLS ?? 500);
const FIRST = 50;
const STEP = 50;

let services;
let catcher;
let app;

before(async () => {
  services = await startServices();
  catcher = await startCatcher();
}, { timeout: 30_000 });

after(async () => {
  await app?.stop();
  await disconnect();
  await catcher?.close();
  await services?.close();
});

// One Slack search per sync: the start-up sync, then one per poll.
const searches = () => services.front.requests.filter(r => r.path === '/api/search.messages').length;

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/**
 * Ten looks a fifth of a second apart (two seconds, two polls): for memory the lowest, the floor
 * the garbage collector comes back to, which a leak raises; the web process's heap moves between
 * collections, so a single look says more about the moment than the trend.
 * Descriptors: the lowest as well; a poll's requests in flight hold a few more for a moment, and
 * a leak raises the floor.
 */
async function sample(pids) {
  const looks = [];
  for (let i = 0; i < 10; i++) {
    looks.push(Object.fromEntries(Object.entries(pids).map(([name, pid]) => [name, footprint(pid)])));
    await sleep(200);
  }
  return Object.fromEntries(Object.keys(pids).map(name => [name, {
    ...Object.fromEntries(['rss', 'pss', 'private'].map(key => [key, Math.min(...looks.map(l => l[name][key]))])),
    peakRss: Math.max(...looks.map(l => l[name].rss)),
    fds: Math.min(...looks.map(l => l[name].fds)),
  }]));
}

test(`${POLLS} background polls: memory after the first ${FIRST} and after the last, and descriptors`, async () => {
  const { home, db } = newConfigHome('poll-soak');
  await prepareDatabase(home, db);
  await connect(services.fakes);
  const started = Date.now();
  app = launchBare({ configHome: home, extraEnv: catcher.proxyEnv });
  const pids = await waitFor(() => {
    const web = webProcessOf(app.pid);
    const network = networkProcessOf(app.pid);
    return web && network ? { host: app.pid, web, network } : undefined;
  }, { timeout: 20_000, what: 'the web and network processes' });

  const samples = [];
  const marks = [];
  for (let p = FIRST; p < POLLS; p += STEP) marks.push(p);
  marks.push(POLLS);
  for (const polls of marks) {
    await waitFor(() => searches() >= polls + 1, {
      timeout: 180_000, interval: 50, what: `poll ${polls} (${searches() - 1} so far)`,
    }).catch(error => { error.message += `\n${app.output.slice(-4000)}`; throw error; });
    assert.ok(isAlive(app.pid), `the app runs at poll ${polls}`);
    samples.push({ polls, at: Date.now() - started, ...(await sample(pids)) });
  }
  const failures = services.front.requests.filter(r => r.mode !== 'pass');
  assert.deepEqual(failures, []);
  assert.deepEqual(catcher.requests, [], 'nothing went to the network');

  console.log(`# poll soak: ${searches() - 1} polls in ${Math.round((Date.now() - started) / 1000)} s; memory in kB, the lowest of ten looks over two seconds `
    + '(private: pages no other process maps; peak: the highest Rss of the ten), descriptors open');
  const columns = ['host rss', 'host pss', 'host private', 'host fds', 'web rss', 'web peak', 'web pss', 'web private', 'web fds', 'net fds'];
  console.log(`# polls ${columns.map(c => c.padStart(12)).join(' ')}`);
  for (const s of samples) {
    const values = [s.host.rss, s.host.pss, s.host.private, s.host.fds, s.web.rss, s.web.peakRss, s.web.pss, s.web.private, s.web.fds, s.network.fds];
    console.log(`# ${String(s.polls).padStart(5)} ${values.map(v => String(v).padStart(12)).join(' ')}`);
  }
  const first = samples[0];
  const last = samples[samples.length - 1];
  const change = (a, b) => ((b - a) / a) * 100;
  for (const name of ['host', 'web']) {
    for (const key of ['rss', 'private', 'pss']) {
      const pct = change(first[name][key], last[name][key]);
      // Pss also moves when other programs map the same libraries, so it is shown, not judged.
      const verdict = key === 'pss' ? '(shown only)' : `(goal under 5%) ${Math.abs(pct) < 5 ? 'PASS' : 'MISS'}`;
      console.log(`# poll soak: ${name} ${key} after ${first.polls} polls ${first[name][key]} kB, after ${last.polls} ${last[name][key]} kB: `
        + `${pct >= 0 ? '+' : ''}${pct.toFixed(1)}% ${verdict}`);
    }
  }
  for (const name of ['host', 'web', 'network']) {
    const grew = last[name].fds - first[name].fds;
    console.log(`# poll soak: ${name} descriptors ${first[name].fds} -> ${last[name].fds} (goal: no growth) ${grew <= 0 ? 'PASS' : 'MISS'}`);
  }
}, { timeout: 3 * 60 * 60_000 });
