// Drives the app through WebKitWebDriver for the Triage keys benchmark. The database holds a user
// name and COUNT new mentions before start.
//
//   node bench/keys.mjs DRIVER_PORT /abs/app RUNS COUNT
//
// Once Triage shows the COUNT cards with every height settled and the start-up work has finished,
// the first card takes the focus. Then, RUNS times each:
//   keys-next: `j` on the focused card, to the next card focused and that frame painted;
//   keys-done: `e` on the focused card, to the card gone from the list, the next card focused and
//              that frame painted (the root writes the store behind it; the span does not wait for
//              the write, only for what the user sees).
// Each press is a keydown dispatched on the focused element, as the window delivers a key; its
// span runs from just before the dispatch to the end of the rendering of the first frame that
// shows its result: the animation frame after the change has been seen, and the task that runs
// once that frame's rendering is done. The presses come at a random point of the frame (a pause
// of 0–17 ms before each), so the wait for the next frame is sampled evenly, as a person's keys
// would meet it. Each span is marked for the host's probe ({probe: "begin:…"}/"end:…") and timed
// on the page's clock as well, which also gives: the `j` presses that scrolled the list and those
// that did not, each with its median; how long the key's own handling took and when its result was
// in the document; and a frame's cost with no key at all, the floor under every figure.
import { driver, PAGE_HELPERS } from './webdriver.mjs';

const [port, binary, runs, count] = process.argv.slice(2);

const script = `
const done = arguments[arguments.length - 1];
const [runs, count] = arguments;
${PAGE_HELPERS}
(async () => {
  const waiting = () => Number((document.querySelector('[data-testid="triage-count"]')?.textContent ?? '').split(' ')[0]);
  await until(() => waiting() === count && cards() > 0 &&
    document.querySelector('[data-testid="triage-list"]')?.dataset.heights === 'settled', 'Triage with ' + count + ' cards');
  // The start-up sync and its re-read: let them finish, so the presses have the page to themselves.
  await sleep(2000);
  const focusedId = () => document.activeElement?.dataset?.mentionId ?? null;
  const cardIds = () => [...document.querySelectorAll('[data-testid="mention-card"]')].map((c) => c.dataset.mentionId);
  document.querySelector('[data-testid="mention-card"]').focus();
  await frame(); await frame();
  // After the frame that shows the change has been rendered.
  const rendered = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(null);
  }));
  const press = (key) => {
    const target = document.activeElement ?? document.body;
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  };
  // Resolves once test() holds, checked at once and after every change to the document.
  const whenSeen = (test) => new Promise((resolve) => {
    if (test()) return resolve();
    const observer = new MutationObserver(() => { if (test()) { observer.disconnect(); resolve(); } });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    // A focus change alone is no mutation: look each frame too.
    const look = () => { if (test()) { observer.disconnect(); resolve(); } else requestAnimationFrame(look); };
    requestAnimationFrame(look);
  });
  const timed = async (label, key, expected) => {
    await sleep(Math.random() * 17);
    // Not waited for: the span then starts as the key is dispatched, not a bridge round trip later.
    mark('begin:' + label);
    const t0 = performance.now();
    press(key);
    handled.push(performance.now() - t0);
    await whenSeen(expected);
    seen.push(performance.now() - t0);
    const t1 = await rendered();
    await mark('end:' + label);
    return t1 - t0;
  };
  // Where a press's time goes: the key's own handling, until its result is in the document.
  let handled = [], seen = [];
  const parts = () => { const r = { handled_ms: median(handled), seen_ms: median(seen) }; handled = []; seen = []; return r; };
  // What the page's frames cost here without a key: the gap between animation frames, and the
  // same wait as a press's (a random point of the frame to the end of the next frame's rendering).
  const gaps = [], idle = [];
  let prev = await new Promise((r) => requestAnimationFrame(r));
  for (let i = 0; i < 60; i++) { const at = await new Promise((r) => requestAnimationFrame(r)); gaps.push(at - prev); prev = at; }
  for (let i = 0; i < 30; i++) { await sleep(Math.random() * 17); const t0 = performance.now(); idle.push(await rendered() - t0); }
  const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[s.length >> 1]; };
  const next = [], dismissed = [], scrolling = [], still = [];
  const view = document.querySelector('[data-testid="triage-view"]');
  for (let i = 0; i < runs; i++) {
    const ids = cardIds();
    const after = ids[ids.indexOf(focusedId()) + 1];
    const top = view.scrollTop;
    const ms = await timed('keys-next', 'j', () => focusedId() === after);
    next.push(ms);
    // Once the focus reaches the screen's last card, every press scrolls the list by a card.
    (view.scrollTop !== top ? scrolling : still).push(ms);
    await sleep(50);
  }
  const nextParts = parts();
  for (let i = 0; i < runs; i++) {
    const ids = cardIds();
    const gone = focusedId();
    const after = ids[ids.indexOf(gone) + 1];
    dismissed.push(await timed('keys-done', 'e', () =>
      focusedId() === after && !document.querySelector('[data-mention-id="' + gone + '"]')));
    // A person reads the next card before the next key; the root's write and re-read land here.
    await sleep(300);
  }
  const doneParts = parts();
  done({ scrolling: scrolling.length, scrolling_ms: median(scrolling), still: still.length, still_ms: median(still), next_parts: nextParts, done_parts: doneParts, frame_gap_ms: median(gaps), idle_ms: median(idle), next_ms: median(next), done_ms: median(dismissed), next_worst_ms: Math.max(...next),
    done_worst_ms: Math.max(...dismissed), left: waiting() });
})().catch((e) => done({ error: String(e && e.message || e) }));
`;

async function main() {
  const session = await driver(port).open(binary);
  try {
    const r = await session.run(script, [Number(runs), Number(count)]);
    console.log(`page-keys rows=${count} runs=${runs} next_median_ms=${r.next_ms.toFixed(1)} next_worst_ms=${r.next_worst_ms.toFixed(1)} ` +
      `done_median_ms=${r.done_ms.toFixed(1)} done_worst_ms=${r.done_worst_ms.toFixed(1)} waiting_after=${r.left} ` +
      `frame_gap_ms=${r.frame_gap_ms.toFixed(1)} no_key_median_ms=${r.idle_ms.toFixed(1)} ` +
      `next_scrolling=${r.scrolling}:${r.scrolling_ms?.toFixed(1)}ms next_in_sight=${r.still}:${r.still_ms?.toFixed(1)}ms ` +
      `next_handled_ms=${r.next_parts.handled_ms.toFixed(1)} next_seen_ms=${r.next_parts.seen_ms.toFixed(1)} ` +
      `done_handled_ms=${r.done_parts.handled_ms.toFixed(1)} done_seen_ms=${r.done_parts.seen_ms.toFixed(1)}`);
  } finally {
    await session.close();
  }
}

main().catch(e => {
  console.error(`keys: ${e.message}`);
  process.exit(1);
});
