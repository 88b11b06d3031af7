// The app as WebKitWebDriver drives it: the page from the private scheme, the bridge's refusals,
// the window, notifications, navigations away and close-to-tray.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { INDEX_URL, startDriven } from '../lib/driven.mjs';
import { isAlive, sleep, waitFor } from '../lib/proc.mjs';
import { notifications } from '../lib/records.mjs';
import * as tray from '../lib/tray.mjs';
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

/** Marks the loaded document, so a test can tell a reload or a navigation from a kept page. */
async function markDocument() {
  const mark = `mark-${Math.random()}`;
  await app.driver.executeScript('window.__e2eMark = arguments[0];', mark);
  return async () => app.driver.executeScript('return [location.href, window.__e2eMark];');
}

test('the page loads from the private scheme with its assets and reaches the host', async () => {
  assert.equal(await app.driver.getCurrentUrl(), INDEX_URL);
  const page = await app.driver.executeScript(`return {
    ready: document.readyState,
    secure: window.isSecureContext && !!crypto.subtle,
    assets: [...document.querySelectorAll('script[src], link[rel=stylesheet]')].map((e) => e.src || e.href),
  };`);
  assert.equal(page.ready, 'complete');
  assert.equal(page.secure, true, 'the private scheme is a secure context');
  assert.equal(page.assets.length, 2, `one script and one stylesheet: ${page.assets}`);
  for (const asset of page.assets) assert.match(asset, /^stillvane:\/\/localhost\/assets\/[^/]+\.(js|css)$/);
  await waitFor(() => app.driver.executeScript('return document.getElementById("root")?.childElementCount > 0;'),
    { what: 'the page to render into #root' });
  // The notification stand-in asks the host at load; "granted" is the host's answer.
  await waitFor(() => app.driver.executeScript('return Notification.permission === "granted";'),
    { what: 'Notification.permission to come from the host' });
  assert.deepEqual(await app.invoke('plugin:notification|request_permission', {}), { ok: true, value: 'granted' });
  await app.screenshot('page-loaded');
});

test('invoke rejects with the host\'s exact text, and the next call is handled normally', async () => {
  const cases = [
    ['nope', {}, 'Command nope not found'],
    ['Keychain_get', { service: 's', account: 'a' }, 'Command Keychain_get not found'],
    ['plugin:fs|read_file', { path: '/etc/passwd' }, 'Command plugin:fs|read_file not allowed by ACL'],
    ['plugin:notification|show', {}, 'Command plugin:notification|show not allowed by ACL'],
    ['keychain_set', { service: 's', account: 'a' },
      'invalid args `secret` for command `keychain_set`: command keychain_set missing required key secret'],
    ['await_oauth_callback', { port: 65536 },
      'invalid args `port` for command `await_oauth_callback`: invalid value: integer `65536`, expected u16'],
  ];
  for (const [cmd, args, text] of cases) {
    assert.deepEqual(await app.invoke(cmd, args), { ok: false, isError: true, message: text }, cmd);
  }
  assert.deepEqual(await app.invoke('plugin:notification|is_permission_granted', {}), { ok: true, value: true });
});

test('the window opens at 1280x800 and cannot be made smaller than 960x640', async () => {
  assert.equal(await x11.title(windowId), 'Stillvane');
  assert.deepEqual(await x11.size(windowId), { width: 1280, height: 800 });
  assert.deepEqual(await app.driver.executeScript('return [innerWidth, innerHeight];'), [1280, 800]);
  assert.deepEqual(await x11.minimumSize(windowId), { width: 960, height: 640 });
  try {
    // Without a window manager nothing enforces the hint but the app itself.
    await x11.resize(windowId, 500, 300);
    await sleep(300);
    await waitFor(async () => {
      const { width, height } = await x11.size(windowId);
      return width >= 960 && height >= 640;
    }, { timeout: 3000, what: 'the window to grow back to its minimum' });
    assert.deepEqual(await x11.size(windowId), { width: 960, height: 640 });
  } finally {
    await x11.resize(windowId, 1280, 800);
  }
});

test('notifications reach the desktop with the exact summary and a body shown as plain text', async () => {
  const received = notifications();
  const cases = [
    { how: 'invoke', title: 'Ada mentioned you', body: 'Can you look at the rollout plan?',
      expected: 'Can you look at the rollout plan?' },
    // The server renders markup, so plain text must arrive escaped to read as typed.
    { how: 'invoke', title: 'Markup <i>stays</i> text', body: '<b>Ada</b> & co',
      expected: '&lt;b&gt;Ada&lt;/b&gt; &amp; co' },
    { how: 'Notification', title: '2 new mentions', body: 'Grace: "ship it" — 5 min ago',
      expected: 'Grace: &quot;ship it&quot; — 5 min ago' },
  ];
  for (const c of cases) {
    if (c.how === 'invoke') {
      assert.deepEqual(await app.invoke('plugin:notification|notify', { options: { title: c.title, body: c.body } }),
        { ok: true, value: null });
    } else {
      await app.driver.executeScript('new Notification(arguments[0], { body: arguments[1] });', c.title, c.body);
    }
    const [n] = await received.next();
    assert.deepEqual({ app: n.app_name, summary: n.summary, body: n.body },
      { app: 'Stillvane', summary: c.title, body: c.expected }, `${c.how}: ${c.title}`);
  }
});

test('navigations away from the private scheme are refused and fetch nothing', async () => {
  const probe = await markDocument();
  const before = await probe();
  const targets = ['https://example.com/', `${catcher.origin}/outside`, 'stillvane://elsewhere/index.html'];
  for (const target of targets) {
    await app.driver.executeScript('window.location = arguments[0];', target);
    // Give a navigation that slipped through time to reach the catcher.
    await sleep(500);
    assert.deepEqual(await probe(), before, `after window.location = ${target}`);
  }
  assert.deepEqual(catcher.requests, []);
});

test('a close request hides the window; the page runs on; "Show Stillvane" brings it back unchanged', async () => {
  const probe = await markDocument();
  const kept = await probe();
  await app.driver.executeScript('window.__e2eTicks = 0; setInterval(() => window.__e2eTicks++, 20);');
  await x11.requestClose(windowId);
  await x11.waitForState(windowId, 'unmapped');
  await sleep(300);
  assert.ok(isAlive(app.pid), 'the process lives on');
  assert.deepEqual(await probe(), kept, 'same document, no reload');
  // A hidden page's timers are throttled (to about one a second), not stopped.
  const ticks = await app.driver.executeScript('return window.__e2eTicks;');
  await waitFor(async () => await app.driver.executeScript('return window.__e2eTicks;') > ticks,
    { timeout: 3000, what: 'a timer to fire while the window is hidden' });
  assert.deepEqual(await app.invoke('plugin:notification|request_permission', {}), { ok: true, value: 'granted' });

  const item = await tray.findItem(app.pid);
  await tray.clickItem(item, 'Show Stillvane');
  await x11.waitForState(windowId, 'viewable');
  assert.deepEqual(await probe(), kept, 'the page is shown as it was');
  await app.screenshot('shown-again');
});
