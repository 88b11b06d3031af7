// Drives the app through WebKitWebDriver and watches what one large `plugin:sql|select` answer
// costs the host and the web process in memory.
//
//   node bench/answer_memory.mjs DRIVER_PORT /abs/app DB_URL QUERY CALLS
//
// The page sends QUERY on DB_URL through the page's own invoke entry point, as the store's select
// does, and keeps the rows it answers. Every 2 ms from a quiet
// stretch before each call until a second after it, the script reads the resident anonymous and
// shared memory (RssAnon + RssShmem) of the host and of its web process from /proc. It prints one
// line a call:
//   answer-memory call=N rows=R answer_bytes=B fetched=F select_ms=T host_growth_kb=H host_x=… web_growth_kb=W web_x=…
// where a growth is the peak during the call less the highest figure of the stretch before it,
// and a ratio is a growth over the answer's size (…_anon_x: the same without shared memory);
// select_ms is the page's time from sending the call to holding the rows; fetched tells whether
// the answer came by a fetch of its own rather than in the reply.
import { readdirSync, readFileSync } from 'node:fs';
import { driver } from './webdriver.mjs';

const [port, binary, dbUrl, query, callsArg] = process.argv.slice(2);
const calls = Number(callsArg ?? 3);
const driverPid = Number(process.env.BENCH_DRIVER_PID);

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const comm = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
  const ppid = Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[1]);
  return { comm, ppid };
}

// Every process below `root` whose command name starts with `prefix` (names are cut at 15
// characters); the web process runs inside the sandbox's helper, so not as a direct child.
function descendants(root, prefix) {
  const parent = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { comm, ppid } = stat(entry);
      parent.set(Number(entry), ppid);
      names.set(Number(entry), comm);
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  for (const [pid, name] of names) {
    if (!name.startsWith(prefix)) continue;
    for (let p = parent.get(pid); p; p = parent.get(p))
      if (p === root) {
        found.push(pid);
        break;
      }
  }
  return found;
}

// Resident anonymous memory (heaps, JavaScript strings and objects) and resident shared memory
// (the buffers a large IPC message travels in), in kB.
function residentKb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? NaN);
  return { anon: field('RssAnon'), shmem: field('RssShmem') };
}

async function until(test, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Samples the processes every 2 ms until stopped; answers each one's highest figures (anonymous,
// and anonymous with shared memory), and with ANSWER_TRACE set prints every 10th sample.
function sampler(pids, label) {
  const peak = pids.map(() => ({ anon: 0, total: 0 }));
  const t0 = performance.now();
  let n = 0;
  const timer = setInterval(() => {
    const now = pids.map(residentKb);
    now.forEach((r, i) => {
      peak[i].anon = Math.max(peak[i].anon, r.anon);
      peak[i].total = Math.max(peak[i].total, r.anon + r.shmem);
    });
    if (process.env.ANSWER_TRACE === '1' && label && n++ % 10 === 0)
      console.log(`trace ${label} t=${(performance.now() - t0).toFixed(0)}ms ` +
        now.map((r) => `${r.anon}+${r.shmem}`).join(' '));
  }, 2);
  return () => {
    clearInterval(timer);
    return peak;
  };
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const callScript = `
const done = arguments[arguments.length - 1];
const [dbUrl, query] = arguments;
const invoke = window.__STILLVANE__.invoke;
(async () => {
  const db = await invoke('plugin:sql|load', { db: dbUrl });
  const t0 = performance.now();
  const rows = await invoke('plugin:sql|select', { db, query, values: [] });
  const ms = performance.now() - t0;
  // Kept until the sampling has seen them, then let go.
  window.__answerMemoryRows = rows;
  done({ rows: rows.length, ms });
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

// The answer's size as it crosses, taken once after the measured calls: the reply's text when
// the answer comes whole in the reply, else the bytes of the body the page fetches (the reply is
// then its address), less the NUL that closes it.
const sizeScript = `
const done = arguments[arguments.length - 1];
const [dbUrl, query] = arguments;
const handler = window.webkit.messageHandlers.stillvane;
(async () => {
  const send = (cmd, args) => handler.postMessage(JSON.stringify({ cmd, args, options: null }));
  const db = JSON.parse(await send('plugin:sql|load', { db: dbUrl }));
  const reply = await send('plugin:sql|select', { db, query, values: [] });
  const ascii = (text) => { for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) >= 0x80) return false; return true; };
  if (!reply.startsWith('stillvane:')) {
    done({ bytes: ascii(reply) ? reply.length : reply.length * 2, fetched: false });
    return;
  }
  const body = new Uint8Array(await (await fetch(reply)).arrayBuffer());
  let high = false;
  for (let i = 0; i < body.length && !high; i++) high = body[i] >= 0x80;
  done({ bytes: (body.length - 1) * (high ? 2 : 1), fetched: true });
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

const dropScript = `
const done = arguments[arguments.length - 1];
window.__answerMemoryRows = null;
done(true);
`;

const { open } = driver(port);
const session = await open(binary);
try {
  await session.run(`const done = arguments[arguments.length - 1];
    (async () => { while (!document.querySelector('[data-testid="triage-view"]'))
      await new Promise((r) => setTimeout(r, 50)); done(true); })();`);
  const host = await until(() => descendants(driverPid, binary.split('/').pop().slice(0, 15))[0], 'the app');
  const web = await until(() => descendants(host, 'WebKitWebProces')[0], 'the web process');
  // Start-up's own work (the first list, the first paint) settles first.
  await sleep(3000);
  const results = [];
  for (let call = 1; call <= calls; call++) {
    const before = sampler([host, web]);
    await sleep(500);
    const [hostBase, webBase] = before();
    const during = sampler([host, web], `call${call}`);
    const answer = await session.run(callScript, [dbUrl, query]);
    await sleep(1000);
    const [hostPeak, webPeak] = during();
    if (answer.error) throw new Error(answer.error);
    results.push({ answer, hostBase, webBase, hostPeak, webPeak });
    await session.run(dropScript);
    await sleep(1500);
  }
  const size = await session.run(sizeScript, [dbUrl, query]);
  if (size.error) throw new Error(size.error);
  // A character is a byte when the text crosses as ASCII, as it does whenever escaping pays;
  // otherwise the size is counted in the page's UTF-16 units, which is what the web process holds.
  const bytes = size.bytes;
  const x = (kb) => ((kb * 1024) / bytes).toFixed(2);
  const growth = (peak, base) => ({ anon: peak.anon - base.anon, total: peak.total - base.total });
  results.forEach(({ answer, hostBase, webBase, hostPeak, webPeak }, i) => {
    const h = growth(hostPeak, hostBase);
    const w = growth(webPeak, webBase);
    console.log(
      `answer-memory call=${i + 1} rows=${answer.rows} answer_bytes=${bytes} fetched=${size.fetched} ` +
        `select_ms=${answer.ms.toFixed(0)} ` +
        `host_growth_kb=${h.total} host_x=${x(h.total)} web_growth_kb=${w.total} web_x=${x(w.total)} ` +
        `host_anon_x=${x(h.anon)} web_anon_x=${x(w.anon)} host_base_kb=${hostBase.total} web_base_kb=${webBase.total}`,
    );
  });
} finally {
  await session.close();
}
