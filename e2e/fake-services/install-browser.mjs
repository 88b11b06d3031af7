// Makes the stand-in browser the default handler for http, https and HTML pages under a given
// pair of XDG directories, so that GIO's default-handler lookup (the app's URL opener) launches it.
//
//   node install-browser.mjs DATA_HOME CONFIG_HOME LOG_FILE
// or, from a test: installStandInBrowser({ dataHome, configHome, logFile }).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const DESKTOP_ID = 'stillvane-stand-in-browser.desktop';
export const HANDLED_TYPES = Object.freeze(['x-scheme-handler/http', 'x-scheme-handler/https', 'text/html']);
export const BROWSER_SCRIPT = join(dirname(fileURLToPath(import.meta.url)), 'browser.mjs');

/** One argument of a desktop entry's Exec line, quoted and escaped as the entry format asks. */
export function execArgument(arg) {
  const quoted = `"${arg.replace(/[`"$\\]/g, '\\$&')}"`;
  // Field codes start with "%", and the value as a whole is a string whose backslashes are escaped.
  return quoted.replace(/%/g, '%%').replace(/\\/g, '\\\\');
}

/** `text` of a mimeapps.list with our handler as the default for every handled type; other lines stay. */
export function mergeMimeApps(text, desktopId = DESKTOP_ID) {
  const sections = [];
  let current = { name: null, lines: [] };
  sections.push(current);
  for (const line of text.split('\n')) {
    const header = /^\s*\[(.+)\]\s*$/.exec(line);
    if (header) sections.push((current = { name: header[1], lines: [] }));
    else current.lines.push(line);
  }
  const section = name => {
    let found = sections.find(s => s.name === name);
    if (!found) sections.push((found = { name, lines: [] }));
    return found;
  };
  const setKey = (name, key, value) => {
    const s = section(name);
    s.lines = s.lines.filter(line => line.split('=')[0].trim() !== key);
    // Keep the entry above any trailing blank lines of the section.
    let at = s.lines.length;
    while (at > 0 && s.lines[at - 1].trim() === '') at--;
    s.lines.splice(at, 0, `${key}=${value}`);
  };
  for (const type of HANDLED_TYPES) {
    setKey('Default Applications', type, desktopId);
    setKey('Added Associations', type, `${desktopId};`);
  }
  return (
    sections
      .map(s => (s.name === null ? s.lines : [`[${s.name}]`, ...s.lines]).join('\n'))
      .filter(part => part !== '')
      .join('\n')
      .replace(/\n*$/, '\n')
  );
}

export function desktopEntry({ logFile, node = process.execPath, script = BROWSER_SCRIPT }) {
  const exec = [node, script, '--log', logFile].map(execArgument).join(' ');
  return [
    '[Desktop Entry]',
    'Type=Application',
    'Name=Stand-in browser',
    `Exec=${exec} %u`,
    `MimeType=${HANDLED_TYPES.join(';')};`,
    'NoDisplay=true',
    'Terminal=false',
    '',
  ].join('\n');
}

/** Writes the desktop entry and the defaults; returns the paths written. */
export function installStandInBrowser({ dataHome, configHome, logFile, node = process.execPath }) {
  const applications = join(dataHome, 'applications');
  mkdirSync(applications, { recursive: true });
  mkdirSync(configHome, { recursive: true });
  const desktopFile = join(applications, DESKTOP_ID);
  writeFileSync(desktopFile, desktopEntry({ logFile: resolve(logFile), node }));
  const mimeApps = join(configHome, 'mimeapps.list');
  writeFileSync(mimeApps, mergeMimeApps(existsSync(mimeApps) ? readFileSync(mimeApps, 'utf8') : ''));
  return { desktopFile, mimeApps };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const [dataHome, configHome, logFile] = process.argv.slice(2);
  if (!dataHome || !configHome || !logFile) {
    process.stderr.write('usage: install-browser.mjs DATA_HOME CONFIG_HOME LOG_FILE\n');
    process.exit(2);
  }
  const written = installStandInBrowser({ dataHome, configHome, logFile });
  process.stdout.write(`${JSON.stringify(written)}\n`);
}
