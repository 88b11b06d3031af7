// The .deb, as a user's package manager would see it: built with CPack from the tested binary's
// build tree, unpacked with dpkg-deb into a temporary folder, and the program started from there.
import assert from 'node:assert/strict';
import { accessSync, constants, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from '../lib/harness.mjs';
import { startCatcher } from '../lib/catcher.mjs';
import { startDriven } from '../lib/driven.mjs';
import { env } from '../lib/env.mjs';
import { notifications } from '../lib/records.mjs';
import { run, start } from '../lib/proc.mjs';
import * as tray from '../lib/tray.mjs';
import * as x11 from '../lib/x11.mjs';

const APP_ID = 'app.stillvane.Stillvane';
const EXPECTED_FILES = [
  'usr/bin/stillvane',
  `usr/share/applications/${APP_ID}.desktop`,
  'usr/share/doc/stillvane/copyright',
  `usr/share/icons/hicolor/128x128/apps/${APP_ID}.png`,
  `usr/share/icons/hicolor/32x32/apps/${APP_ID}.png`,
  `usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
  `usr/share/metainfo/${APP_ID}.metainfo.xml`,
];

let work;
let deb;
let root;
let relayDeb;
let relayRoot;
let catcher;
let app;
let driven;

before(async () => {
  work = mkdtempSync(path.join(env.tmp, 'package-'));
  // The app binary sits at the top of its build tree, beside CPack's configuration.
  const buildDir = path.dirname(env.bin);
  await run('cpack', ['--config', path.join(buildDir, 'CPackConfig.cmake'), '-G', 'DEB', '-B', path.join(work, 'out')],
    { timeout: 170_000 });
  // The app's package, and the relay's of its own.
  const debs = Object.fromEntries(readdirSync(path.join(work, 'out')).filter((f) => f.endsWith('.deb'))
    .map((f) => [f.replace(/_.*$/, ''), path.join(work, 'out', f)]));
  assert.deepEqual(Object.keys(debs).sort(), ['stillvane', 'stillvane-relay'], `packages built: ${Object.values(debs)}`);
  deb = debs.stillvane;
  root = path.join(work, 'root');
  await run('dpkg-deb', ['-x', deb, root]);
  relayDeb = debs['stillvane-relay'];
  relayRoot = path.join(work, 'relay-root');
  await run('dpkg-deb', ['-x', relayDeb, relayRoot]);
  catcher = await startCatcher();
}, { timeout: 180_000 });

after(async () => {
  await app?.stop();
  await driven?.quit();
  await catcher?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function field(name, from = deb) {
  return (await run('dpkg-deb', ['-f', from, name])).trim();
}

/** Package names in a Depends line, alternatives included, versions left out. */
function dependedNames(depends) {
  return new Set(depends.split(',').flatMap((group) => group.split('|'))
    .map((alternative) => alternative.trim().split(/[\s(]/)[0]).filter(Boolean));
}

/** The package that ships a library, from dpkg's own records. */
async function owner(file) {
  const candidates = [file, realpathSync(file)];
  // With merged /usr, dpkg records either spelling of the directory.
  for (const c of [...candidates]) {
    candidates.push(c.startsWith('/usr/') ? c.slice(4) : `/usr${c}`);
  }
  for (const c of candidates) {
    const out = await run('dpkg-query', ['-S', c]).catch(() => '');
    const m = /^([^:,\s]+)(?::[^:\s]+)?: /m.exec(out);
    if (m) return m[1];
  }
  throw new Error(`no package owns ${file}`);
}

test('the .deb names the package, its maintainer, section and architecture', async () => {
  assert.equal(await field('Package'), 'stillvane');
  assert.equal(await field('Version'), '0.0.1');
  assert.equal(await field('Architecture'), (await run('dpkg', ['--print-architecture'])).trim());
  assert.match(await field('Maintainer'), /^.+ <[^@\s]+@[^@\s]+>$/);
  assert.equal(await field('Section'), 'mail');
  const description = await field('Description');
  assert.ok(description.split('\n').length > 1, 'a synopsis and an extended description');
  assert.ok(description.split('\n').every((line) => line.length <= 80), description);
});

test('Depends covers every library the packaged program links, and the status-area library it opens', async () => {
  const depends = dependedNames(await field('Depends'));
  for (const name of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsoup-3.0-0', 'libnotify4', 'libsqlite3-0',
    'libbrotli1', 'libayatana-appindicator3-1']) {
    assert.ok(depends.has(name), `${name} in ${[...depends].join(', ')}`);
  }
  const bin = path.join(root, 'usr/bin/stillvane');
  const needed = [...(await run('readelf', ['-d', bin])).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)]
    .map((m) => m[1]);
  assert.ok(needed.includes('libwebkit2gtk-4.1.so.0'), needed.join(' '));
  const resolved = Object.fromEntries([...(await run('ldd', [bin])).matchAll(/^\s*(\S+) => (\/\S+)/gm)]
    .map((m) => [m[1], m[2]]));
  for (const soname of needed) {
    assert.ok(resolved[soname], `${soname} resolves on this machine`);
    const pkg = await owner(resolved[soname]);
    assert.ok(depends.has(pkg), `${soname} comes from ${pkg}, which Depends leaves out`);
  }
});

test('the unpacked tree holds the program, desktop entry, icons and metainfo in their places, and they validate', async () => {
  const files = (await run('find', [root, '-type', 'f', '-printf', '%P\n'])).trim().split('\n').sort();
  assert.deepEqual(files, [...EXPECTED_FILES].sort());
  accessSync(path.join(root, 'usr/bin/stillvane'), constants.X_OK);
  for (const [size, file] of [[32, '32x32'], [128, '128x128']]) {
    const png = path.join(root, `usr/share/icons/hicolor/${file}/apps/${APP_ID}.png`);
    assert.equal((await run('identify', ['-format', '%wx%h %[channels]', png])).trim(), `${size}x${size} srgba`);
  }
  assert.equal(await run('desktop-file-validate', [path.join(root, `usr/share/applications/${APP_ID}.desktop`)]), '');
  await run('appstreamcli', ['validate', '--no-net', path.join(root, `usr/share/metainfo/${APP_ID}.metainfo.xml`)]);
});

test('the relay has a package of its own: the program, its systemd unit and copyright, and no desktop library', async () => {
  assert.equal(await field('Package', relayDeb), 'stillvane-relay');
  assert.equal(await field('Version', relayDeb), '0.0.1');
  assert.equal(await field('Section', relayDeb), 'net');
  const description = await field('Description', relayDeb);
  assert.match(description.split('\n')[0], /relay/);
  assert.ok(description.split('\n').every((line) => line.length <= 80), description);
  const depends = dependedNames(await field('Depends', relayDeb));
  for (const name of ['libsoup-3.0-0', 'libglib2.0-0']) assert.ok(depends.has(name), `${name} in ${[...depends].join(', ')}`);
  for (const name of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libayatana-appindicator3-1']) assert.ok(!depends.has(name), name);
  const files = (await run('find', [relayRoot, '-type', 'f', '-printf', '%P\n'])).trim().split('\n').sort();
  assert.deepEqual(files, ['usr/bin/stillvane-relay', 'usr/lib/systemd/system/stillvane-relay.service',
    'usr/share/doc/stillvane-relay/copyright']);
  const unit = readFileSync(path.join(relayRoot, 'usr/lib/systemd/system/stillvane-relay.service'), 'utf8');
  assert.match(unit, /^ExecStart=\/usr\/bin\/stillvane-relay /m);
  assert.equal(await run(path.join(relayRoot, 'usr/bin/stillvane-relay'), ['--version']), 'stillvane-relay 0.0.1\n');
});

test('the packaged program prints its version and options', async () => {
  const bin = path.join(root, 'usr/bin/stillvane');
  assert.equal(await run(bin, ['--version']), 'Stillvane 0.0.1\n');
  const help = await run(bin, ['--help']);
  for (const option of ['--help', '--version', '--automation']) assert.match(help, new RegExp(`^\\s+${option}\\s`, 'm'));
  assert.match(help, /^\s+--automation\s.*\(for testing\)$/m);
});

test('started from the unpacked tree, the program shows its window and tray item, the window under the class its desktop entry names', async () => {
  const bin = path.join(root, 'usr/bin/stillvane');
  app = start(bin, [], { env: { ...process.env, ...catcher.proxyEnv } });
  let windowId;
  try {
    // The tray proves the status-area library, which nothing links, was found and opened.
    [windowId] = await Promise.all([x11.findWindow(app.pid), tray.findItem(app.pid)]);
  } catch (error) {
    error.message += `\nthe app said:\n${app.output}`;
    throw error;
  }
  assert.equal(realpathSync(`/proc/${app.pid}/exe`), realpathSync(bin), 'the running program is the unpacked one');
  assert.deepEqual(await x11.size(windowId), { width: 1280, height: 800 });

  const entry = readFileSync(path.join(root, `usr/share/applications/${APP_ID}.desktop`), 'utf8');
  const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)?.[1];
  const xprop = await run('xprop', ['-id', windowId, 'WM_CLASS']);
  const m = /^WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"$/m.exec(xprop);
  assert.ok(m, xprop);
  assert.equal(m[2], wmClass, 'launchers group the window with its entry by this class');

  const running = app;
  app = undefined;
  const { code, signal } = await running.stop();
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, `a polite end is a clean exit:\n${running.output}`);
  assert.deepEqual(catcher.requests, [], 'nothing went to the network');
}, { timeout: 40_000 });

test('a notification from the packaged program names its desktop entry, so the desktop files it under the app', async () => {
  const bin = realpathSync(path.join(root, 'usr/bin/stillvane'));
  const [entry] = readdirSync(path.join(root, 'usr/share/applications'));
  // The driver starts whichever binary the run names; for this one start, the unpacked one.
  const tested = process.env.STILLVANE_BIN;
  process.env.STILLVANE_BIN = bin;
  try {
    driven = await startDriven({ extraEnv: catcher.proxyEnv });
  } finally {
    process.env.STILLVANE_BIN = tested;
  }
  assert.equal(realpathSync(`/proc/${driven.pid}/exe`), bin);
  const received = notifications();
  assert.deepEqual(await driven.invoke('plugin:notification|notify', { options: { title: 'Packaged', body: 'hello' } }),
    { ok: true, value: null });
  const [n] = await received.next();
  assert.deepEqual({ app: n.app_name, entry: n.desktop_entry }, { app: 'Stillvane', entry: entry.replace(/\.desktop$/, '') });
  const running = driven;
  driven = undefined;
  await running.quit();
  assert.deepEqual(catcher.requests, [], 'nothing went to the network');
}, { timeout: 40_000 });
