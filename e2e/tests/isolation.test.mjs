// Only the app's own page may call the host or read its assets. A driven view can be sent to an
// empty document, which stands in here for any page that is not the app's.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { INDEX_URL, startDriven } from '../lib/driven.mjs';

let app;

before(async () => {
  app = await startDriven();
}, { timeout: 30_000 });

after(async () => {
  await app?.quit();
});

/** Runs `body` (an async function's source) in the current document and returns its result. */
function inDocument(body) {
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, (e) => done({ threw: String(e) }));
  `);
}

test('another document gets no invoke entry point and its raw calls are refused', async () => {
  await app.driver.get('about:blank');
  const seen = await inDocument(`
    const handler = window.webkit?.messageHandlers?.stillvane;
    const out = { entryPoint: typeof window.__STILLVANE__, handler: typeof handler };
    if (handler) {
      const cases = [
        ['plugin:notification|is_permission_granted', {}],
        ['keychain_get', { service: 'stillvane-slack', account: 'oauth-token' }],
        ['plugin:sql|load', { db: 'sqlite:stillvane.db' }],
      ];
      out.answers = [];
      for (const [cmd, args] of cases) {
        try { out.answers.push({ cmd, value: await handler.postMessage({ cmd, args }) }); }
        catch (e) { out.answers.push({ cmd, refused: e.message }); }
      }
    }
    return out;
  `);
  assert.equal(seen.entryPoint, 'undefined', 'the invoke script is injected into the app page only');
  // The message channel itself is there in every document of the view, so the host must refuse.
  assert.equal(seen.handler, 'object');
  for (const answer of seen.answers)
    assert.deepEqual(answer, { cmd: answer.cmd, refused: "Calls are accepted only from the app's page" });
});

test('another document cannot read the packaged assets', async () => {
  await app.driver.get('about:blank');
  const seen = await inDocument(`
    const out = {};
    try { const r = await fetch('stillvane://localhost/index.html'); out.fetch = r.status + ' ' + (await r.text()).slice(0, 40); }
    catch (e) { out.fetch = 'refused'; }
    out.image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('loaded');
      img.onerror = () => resolve('refused');
      img.src = 'stillvane://localhost/index.html';
    });
    return out;
  `);
  assert.deepEqual(seen, { fetch: 'refused', image: 'refused' });
});

test('back on the app page, calls and assets work again', async () => {
  await app.driver.get(INDEX_URL);
  assert.deepEqual(await app.invoke('plugin:notification|is_permission_granted', {}), { ok: true, value: true });
  const css = await inDocument(`return [...document.styleSheets].map((s) => s.cssRules.length > 0);`);
  assert.deepEqual(css, [true]);
});
