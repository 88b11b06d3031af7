// Outside addresses from the page: links the user clicks and the page's own open_url calls go to
// the desktop's default URL handler (a recorder here); anything but http, https, mailto and tel is
// refused. A session of its own: after a link click that loads no new page, WebKitWebDriver waits
// for a navigation that never comes, and its screenshots hang.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { startDriven } from '../lib/driven.mjs';
import { sleep } from '../lib/proc.mjs';
import { openedUrls } from '../lib/records.mjs';
import * as x11 from '../lib/x11.mjs';

let app;
let catcher;
let windowId;

before(async () => {
  catcher = await startCatcher();
  app = await startDriven({ extraEnv: catcher.proxyEnv });
  windowId = await x11.findWindow(app.pid);
}, { timeout: 30_000 });

after(async () => {
  await app?.quit();
  await catcher?.close();
});

const where = () => app.driver.executeScript('return [location.href, window.__e2eMark];');

test('outside links go to the desktop URL handler; file: URLs are refused', async () => {
  const opened = openedUrls();
  await app.driver.executeScript('window.__e2eMark = "kept";');
  const kept = await where();

  const click = async (href, target) => {
    await app.driver.executeScript(`
      const a = document.createElement('a');
      a.id = 'e2e-link'; a.href = arguments[0]; a.textContent = 'outside link';
      if (arguments[1]) a.target = arguments[1];
      Object.assign(a.style, { position: 'fixed', left: '20px', top: '20px', padding: '10px', zIndex: 99999, background: '#fff' });
      document.getElementById('e2e-link')?.remove();
      document.body.append(a);`, href, target);
    await x11.click(windowId, 30, 30); // a real pointer click through the X server
  };
  await click('file:///etc/passwd', '_blank');
  await click('https://example.com/docs?q=1#top', '_blank');
  await click('mailto:ada@example.com', '');
  assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.com/from-page' }),
    { ok: true, value: null });
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://example.com/']) {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }),
      { ok: false, isError: true, message: `Not allowed to open url ${url}` });
  }

  const urls = await opened.next(3);
  await sleep(300); // anything refused above would have arrived by now
  // Each URL goes to a handler process of its own, so they may land in any order.
  assert.deepEqual([...urls, ...opened.read()].sort(),
    ['https://example.com/docs?q=1#top', 'https://example.com/from-page', 'mailto:ada@example.com']);
  await app.driver.executeScript('document.getElementById("e2e-link")?.remove();');
  assert.deepEqual(await where(), kept, 'the page stays where it was');
  assert.deepEqual(catcher.requests, []);
});
