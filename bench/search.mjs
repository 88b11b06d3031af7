// Drives the app through WebKitWebDriver for the search benchmark. The database holds a user name
// and a year of mentions (bench/search_seed.mjs) written by the released version, so this start is
// also the one that builds the search index.
//
//   node bench/search.mjs DRIVER_PORT /abs/app RUNS QUERY...
//
// Once Triage is up and the start-up work is over, each run opens the palette with Ctrl+K and
// types one of the QUERYs (taken in turn) a character at a time, as a person types: each
// keystroke is its keydown, the editor's text insertion into the focused field (the beforeinput
// and input events a key press gives) and its keyup, and its span runs from just before it to the end
// of the rendering of the first frame that shows the results for the text typed so far (the
// palette says which text its results are for). The next character follows once those are on
// screen, 100 ms later (a fast typist's pace) and at a random point of the frame. Esc closes the
// palette after each query. Before the first query, the palette open and empty, the page's clock
// notes what a frame costs with nothing typed: the floor under every keystroke's figure.
// Each span is marked for the host's probe ({probe: "begin:search-key"}/"end:…") and timed on the
// page's clock as well.
import { driver, PAGE_HELPERS } from './webdriver.mjs';

const [port, binary, runs, ...queries] = process.argv.slice(2);

const script = `
const done = arguments[arguments.length - 1];
const [runs, queries] = arguments;
${PAGE_HELPERS}
(async () => {
  await until(() => document.querySelector('[data-testid="triage-view"]'), 'Triage', 120000);
  await sleep(2000);
  const rendered = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(null);
  }));
  const whenSeen = (test) => new Promise((resolve) => {
    if (test()) return resolve();
    const observer = new MutationObserver(() => { if (test()) { observer.disconnect(); resolve(); } });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
  });
  const palette = () => document.querySelector('[data-testid="search-palette"]');
  const spans = [], byPosition = [], shown = [], idle = [];
  // Where each keystroke's time goes, on the page's clock: the search's select posted, its answer
  // back, the results in the document, the frame that paints them begun, and ended. The selects
  // are seen as the page posts them through the host's handler.
  const selects = [];
  const own = handler.postMessage;
  handler.postMessage = function (text) {
    const reply = own.call(handler, text);
    const message = typeof text === 'string' && text.includes('sql|select') ? parsed(text) : null;
    if (message && message.cmd === 'plugin:sql|select' && /mentions/.test(message.args && message.args.query)) {
      const call = { posted: performance.now(), answered: null };
      selects.push(call);
      reply.then(() => { call.answered = performance.now(); }, () => {});
    }
    return reply;
  };
  const PARTS = ['post', 'sql', 'draw', 'wait', 'paint'];
  const parts = { post: [], sql: [], draw: [], wait: [], paint: [] };
  const partsAt = [];
  for (let run = 0; run < runs; run++) {
    const query = queries[run % queries.length];
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true }));
    await until(() => palette(), 'the palette');
    const field = document.querySelector('[data-testid="search-field"]');
    await frame(); await frame();
    if (run === 0) {
      for (let i = 0; i < 30; i++) {
        await sleep(Math.random() * 17);
        const t0 = performance.now();
        idle.push(await rendered() - t0);
      }
    }
    for (let i = 1; i <= query.length; i++) {
      const text = query.slice(0, i);
      await sleep(100 + Math.random() * 17);
      await mark('begin:search-key');
      const t0 = performance.now();
      // The character goes in as a key press puts it in: its keydown, then the editor's text
      // insertion, which fires beforeinput and input as typing does, then its keyup. Setting
      // the value from a script instead takes a slower path through the field that typing
      // never takes.
      const key = { key: text[i - 1], bubbles: true, cancelable: true };
      if (field.dispatchEvent(new KeyboardEvent('keydown', key))) document.execCommand('insertText', false, text[i - 1]);
      field.dispatchEvent(new KeyboardEvent('keyup', key));
      if (field.value !== text) throw new Error('the field reads ' + JSON.stringify(field.value) + ', not ' + JSON.stringify(text));
      await whenSeen(() => palette()?.dataset.searched === text);
      const drawn = performance.now();
      let begun = 0;
      requestAnimationFrame(() => { begun = performance.now(); });
      const t1 = await rendered();
      await mark('end:search-key');
      spans.push(t1 - t0);
      const call = selects.filter((c) => c.posted >= t0 && c.answered !== null && c.answered <= drawn).pop();
      if (call) {
        const at = (partsAt[i - 1] ??= { post: [], sql: [], draw: [], wait: [], paint: [] });
        for (const [name, v] of [['post', call.posted - t0], ['sql', call.answered - call.posted],
          ['draw', drawn - call.answered], ['wait', begun - drawn], ['paint', t1 - begun]]) {
          parts[name].push(v);
          at[name].push(v);
        }
      }
      (byPosition[i - 1] ??= []).push(t1 - t0);
      if (i === query.length) shown.push(document.querySelectorAll('[data-testid="search-result"]').length + '/' +
        (document.querySelector('[data-testid="search-more"]')?.textContent ?? 'all'));
    }
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await until(() => !palette(), 'the palette to close');
    await sleep(200);
  }
  const sorted = (v) => [...v].sort((a, b) => a - b);
  const at = (v, q) => sorted(v)[Math.min(v.length - 1, Math.floor(q * v.length))];
  done({ median: at(spans, 0.5), p95: at(spans, 0.95), worst: Math.max(...spans), count: spans.length,
    positions: byPosition.map((v) => at(v, 0.5)), shown, idle: at(idle, 0.5),
    // As lists in the order of PARTS: the driver hands objects back with their members in no set order.
    parts: PARTS.map((name) => parts[name].length ? at(parts[name], 0.5) : NaN),
    partsAt: partsAt.map((p) => p && PARTS.map((name) => at(p[name], 0.5))) });
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

async function main() {
  const session = await driver(port).open(binary);
  try {
    const r = await session.run(script, [Number(runs), queries]);
    console.log(`page-search keystrokes=${r.count} median_ms=${r.median.toFixed(1)} p95_ms=${r.p95.toFixed(1)} ` +
      `worst_ms=${r.worst.toFixed(1)} nothing_typed_median_ms=${r.idle.toFixed(1)} ` +
      `by_position_median_ms=${r.positions.map((v) => v.toFixed(1)).join(',')}`);
    const names = ['post', 'sql', 'draw', 'wait', 'paint'];
    console.log(`page-search-parts median_ms ` + names.map((name, i) => `${name}=${r.parts[i].toFixed(1)}`).join(' ') +
      ` by_position_median_ms(${names.join('/')}) ` +
      r.partsAt.map((p) => p ? p.map((v) => v.toFixed(0)).join('/') : '-').join(','));
    console.log(`page-search-shown ${r.shown.join(' ')}`);
  } finally {
    await session.close();
  }
}

main().catch(e => {
  console.error(`search: ${e.message}`);
  process.exit(1);
});
