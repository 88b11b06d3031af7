// The tray, with the app started directly (no driver in between) so its exit status is ours to
// read. The fake status-area watcher stands in for the desktop's panel.
import assert from 'node:assert/strict';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { env } from '../lib/env.mjs';
import { isAlive, sleep, start } from '../lib/proc.mjs';
import * as tray from '../lib/tray.mjs';
import * as x11 from '../lib/x11.mjs';

let catcher;
const running = [];

async function launch() {
  const proc = start(env.bin, [], { env: { ...process.env, ...catcher.proxyEnv } });
  running.push(proc);
  try {
    const [windowId, item] = await Promise.all([x11.findWindow(proc.pid), tray.findItem(proc.pid)]);
    return { proc, windowId, item };
  } catch (error) {
    error.message += `\nthe app said:\n${proc.output}`;
    throw error;
  }
}

async function exitOf(proc, timeout = 10_000) {
  return Promise.race([proc.exited, sleep(timeout).then(() => 'still running')]);
}

let first;

before(async () => {
  catcher = await startCatcher();
  first = await launch();
});

after(async () => {
  for (const proc of running) await proc.stop();
  await catcher?.close();
});

test('the tray registers with the status area, titled "Stillvane", with its two menu items', async () => {
  assert.equal(await tray.property(first.item, 'Title'), 'Stillvane');
  assert.equal(await tray.property(first.item, 'Status'), 'Active');
  const { items } = await tray.menuItems(first.item);
  assert.deepEqual(items.map((i) => i.label), ['Show Stillvane', 'Quit']);
});

test('"Show Stillvane" brings the window back, hidden or shown', async () => {
  const { windowId, item } = first;
  for (const from of ['hidden', 'shown']) {
    if (from === 'hidden') {
      await x11.requestClose(windowId);
      await x11.waitForState(windowId, 'unmapped');
      assert.ok(isAlive(first.proc.pid), 'closing does not end the process');
    }
    await tray.clickItem(item, 'Show Stillvane');
    await x11.waitForState(windowId, 'viewable');
    assert.deepEqual(await x11.size(windowId), { width: 1280, height: 800 }, `from ${from}`);
  }
});

test('a second start runs beside the first with its own window and tray item; its "Quit" ends only it', async () => {
  const second = await launch();
  assert.notEqual(second.windowId, first.windowId);
  assert.notEqual(second.item.busName, first.item.busName);
  await tray.clickItem(second.item, 'Quit');
  assert.deepEqual(await exitOf(second.proc), { code: 0, signal: null });
  assert.ok(isAlive(first.proc.pid), 'the first instance runs on');
  assert.equal(await x11.state(first.windowId), 'viewable');
});

test('"Quit" while the window is hidden ends the process with status 0', async () => {
  await x11.requestClose(first.windowId);
  await x11.waitForState(first.windowId, 'unmapped');
  await tray.clickItem(first.item, 'Quit');
  assert.deepEqual(await exitOf(first.proc), { code: 0, signal: null });
  assert.deepEqual(catcher.requests, [], 'nothing went to the network');
});
