// The app's tray icon as a status area sees it: the item the fake watcher recorded, its
// StatusNotifierItem properties and its dbusmenu.
import { readFileSync } from 'node:fs';
import { env } from './env.mjs';
import { run, waitFor } from './proc.mjs';

function gdbus(dest, objectPath, method, ...args) {
  // "--" keeps arguments such as -1 from being read as options.
  return run('gdbus', ['call', '--session', '--dest', dest, '--object-path', objectPath,
    '--method', method, '--', ...args.map(String)]);
}

async function pidOfBusName(name) {
  const out = await gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.GetConnectionUnixProcessID', name);
  return Number(/uint32 (\d+)/.exec(out)?.[1]);
}

function registrations() {
  return readFileSync(env.trayItems, 'utf8').split('\n').filter(Boolean).map((line) => {
    const [busName, objectPath] = line.split(' ');
    return { busName, objectPath };
  });
}

/** The tray item that the process registered with the watcher. */
export async function findItem(pid, { timeout = 15_000 } = {}) {
  return waitFor(async () => {
    for (const item of registrations()) {
      if (await pidOfBusName(item.busName).catch(() => 0) === pid) return item;
    }
    return undefined;
  }, { timeout, what: `process ${pid} to register a tray item` });
}

/** One string or object-path property of org.kde.StatusNotifierItem. */
export async function property(item, name) {
  const out = await gdbus(item.busName, item.objectPath, 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem', name);
  const m = /^\(<(?:objectpath )?'((?:[^'\\]|\\.)*)'>,\)$/.exec(out.trim());
  if (!m) throw new Error(`unexpected ${name} property: ${out.trim()}`);
  return m[1];
}

/** The menu's top-level items, in order: [{ id, label }]. */
export async function menuItems(item) {
  const menuPath = await property(item, 'Menu');
  const out = await gdbus(item.busName, menuPath, 'com.canonical.dbusmenu.GetLayout', 0, -1, '[]');
  // The layout prints as (revision, (0, {props}, [<(id, {props}, [...])>, ...])).
  const items = [];
  for (const m of out.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    const label = /'label': <'((?:[^'\\]|\\.)*)'>/.exec(m[2])?.[1];
    items.push({ id: Number(m[1]), label });
  }
  return { menuPath, items };
}

/** Clicks the menu item with that label, as a status area does when the user picks it. */
export async function clickItem(item, label) {
  const { menuPath, items } = await menuItems(item);
  const entry = items.find((i) => i.label === label);
  if (!entry) throw new Error(`no menu item "${label}" in ${JSON.stringify(items)}`);
  await gdbus(item.busName, menuPath, 'com.canonical.dbusmenu.Event', entry.id, 'clicked', '<int32 0>', 0);
}

/** The item's Status as the fake watcher last saw it, from the item itself and its NewStatus signals. */
export async function reportedStatus(item) {
  const out = await gdbus('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
    'app.stillvane.e2e.FakeWatcher.ItemStatus', item.busName, item.objectPath);
  const m = /^\('((?:[^'\\]|\\.)*)',\)$/.exec(out.trim());
  if (!m) throw new Error(`unexpected ItemStatus answer: ${out.trim()}`);
  return m[1];
}

/** Waits until the watcher has seen the item report `wanted` ("Active", "NeedsAttention", …). */
export async function waitForStatus(item, wanted, { timeout = 10_000 } = {}) {
  let last;
  await waitFor(async () => (last = await reportedStatus(item)) === wanted, { timeout, what: `tray status ${wanted}` })
    .catch((error) => { throw new Error(`${error.message} (last seen: ${last})`); });
}
