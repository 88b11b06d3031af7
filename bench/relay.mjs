// Drives the app through WebKitWebDriver and makes the page send bursts of concurrent
// `http_get_json` calls through the bridge to a loopback server. The host's probe times each
// burst between the page's begin and end marks; bench_fdpeak samples the app process's open
// descriptors meanwhile. The first burst warms up and is not reported.
//
//   BENCH_DRIVER_PID=<driver's PID> node bench/relay.mjs DRIVER_PORT /abs/app /abs/bench_fdpeak URL CALLS BURSTS
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { childNamed, driver, PAGE_HELPERS } from './webdriver.mjs';
import { basename } from 'node:path';

const [port, binary, fdpeak, url, calls, bursts] = process.argv.slice(2);
const driverPid = process.env.BENCH_DRIVER_PID;

const burst = `
const done = arguments[arguments.length - 1];
const [url, N, label] = arguments;
${PAGE_HELPERS}
const invoke = window.__STILLVANE__.invoke;
(async () => {
  await mark('begin:' + label);
  const t0 = performance.now();
  const results = await Promise.allSettled(Array.from({ length: N }, () => invoke('http_get_json', { url })));
  const ms = performance.now() - t0;
  await mark('end:' + label);
  const failed = results.filter((r) => r.status !== 'fulfilled');
  done({ ms, ok: N - failed.length, firstError: failed.length ? String(failed[0].reason?.message ?? failed[0].reason) : '' });
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

// Starts sampling the descriptors of `pid`; the returned function stops it and resolves with the counts.
async function sampleFds(pid) {
  const child = spawn(fdpeak, [String(pid)], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', d => (out += d));
  while (!out.includes('sampling\n')) await once(child.stdout, 'data');
  return async () => {
    child.stdin.end();
    await once(child, 'exit');
    const m = /rest_fds=(\d+) peak_fds=(\d+)/.exec(out);
    return m ? { rest: Number(m[1]), peak: Number(m[2]) } : { rest: NaN, peak: NaN };
  };
}

async function main() {
  const session = await driver(port).open(binary);
  try {
    const pid = childNamed(driverPid, basename(binary).slice(0, 15));
    if (!pid) throw new Error('the app process was not found under the driver');
    for (let b = 0; b <= Number(bursts); b++) {
      const label = b === 0 ? 'relay-warmup' : 'relay';
      const stop = await sampleFds(pid);
      const r = await session.run(burst, [url, Number(calls), label]);
      const fds = await stop();
      if (b === 0) continue;
      console.log(
        `relay-burst page_ms=${Math.round(r.ms)} ok=${r.ok} rest_fds=${fds.rest} peak_fds=${fds.peak}` +
          (r.firstError ? ` first_error=${JSON.stringify(r.firstError)}` : ''),
      );
      await new Promise(res => setTimeout(res, 300));
    }
  } finally {
    await session.close();
  }
}

main().catch(e => {
  console.error(`relay: ${e.message}`);
  process.exit(1);
});
