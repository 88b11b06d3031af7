// Drives a program built with the timing probe through WebKitWebDriver and makes the page call
// the host: 10,000 sequential calls, then 10,000 at once. The probe, on the host side, times them
// and writes the figures to the program's stderr; this script prints the page's own view of the
// same runs (coarse: WebKit rounds performance.now() to whole milliseconds). The concurrent burst
// runs five times.
//
//   node bench/roundtrip.mjs PORT /abs/path/to/program

import { driver } from './webdriver.mjs';

const [port, binary] = process.argv.slice(2);
const CALLS = 10000;
const BURSTS = 5;

// Runs in the page. The probe marks tell the host where each span begins and ends; they are
// posted straight to the handler and their answers (the app refuses them) are ignored.
const script = `
const done = arguments[arguments.length - 1];
const handler = window.webkit.messageHandlers.stillvane;
const invoke = window.__STILLVANE__.invoke;
const cmd = 'plugin:notification|is_permission_granted';
const mark = (m) => handler.postMessage({ probe: m }).catch(() => {});
const N = ${CALLS};
const BURSTS = ${BURSTS};
(async () => {
  for (let i = 0; i < 500; i++) await invoke(cmd);
  await mark('begin:sequential');
  const t0 = performance.now();
  for (let i = 0; i < N; i++) await invoke(cmd);
  const t1 = performance.now();
  await mark('end:sequential');
  // A burst is short and easily disturbed by the rest of the machine: take several.
  const bursts = [];
  let answers = 0;
  for (let b = 0; b < BURSTS; b++) {
    await mark('begin:concurrent');
    const t2 = performance.now();
    answers += (await Promise.all(Array.from({ length: N }, () => invoke(cmd)))).length;
    bursts.push(performance.now() - t2);
    await mark('end:concurrent');
  }
  done({ sequential_ms: t1 - t0, concurrent_ms: bursts.map(Math.round).join(','), answers });
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

async function main() {
  const session = await driver(port).open(binary, { scriptTimeoutMs: 120000 });
  try {
    const result = await session.run(script);
    console.log(
      `page-view sequential_ms=${Math.round(result.sequential_ms)} concurrent_ms=${result.concurrent_ms} answers=${result.answers}`,
    );
  } finally {
    await session.close();
  }
}

main().catch((e) => {
  console.error(`roundtrip: ${e.message}`);
  process.exit(1);
});
