// The few W3C WebDriver requests the benchmark scripts make, against a running WebKitWebDriver.
import { readdirSync, readFileSync } from 'node:fs';

export function driver(port) {
  const base = `http://127.0.0.1:${port}`;
  async function send(method, path, body) {
    const response = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value ?? reply)}`);
    return reply.value;
  }

  /** Starts `binary --automation` and opens the app's page; resolves with the session's calls. */
  async function open(binary, { scriptTimeoutMs = 300000 } = {}) {
    let session;
    for (let attempt = 0; ; attempt++) {
      try {
        session = await send('POST', '/session', {
          capabilities: {
            alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
          },
        });
        break;
      } catch (e) {
        if (attempt > 50) throw e;
        await new Promise(r => setTimeout(r, 100));
      }
    }
    const id = session.sessionId;
    await send('POST', `/session/${id}/timeouts`, { script: scriptTimeoutMs, pageLoad: 30000 });
    await send('POST', `/session/${id}/url`, { url: 'stillvane://localhost/index.html' });
    return {
      /** Runs `script` (its last argument is the callback) and resolves with what it passes. */
      async run(script, args = []) {
        const result = await send('POST', `/session/${id}/execute/async`, { script, args });
        if (result && result.error) throw new Error(result.error);
        return result;
      },
      close: () => send('DELETE', `/session/${id}`).catch(() => {}),
    };
  }
  return { open };
}

/** The PID of the child of `parent` whose command name is `name`, or null. */
export function childNamed(parent, name) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === Number(parent) && comm === name) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

/** Page-side helpers every script shares: the marks the host's probe times, and waits. */
export const PAGE_HELPERS = `
const handler = window.webkit.messageHandlers.stillvane;
const post = handler.postMessage.bind(handler);
const mark = (m) => post({ probe: m }).catch(() => {});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
// A page call as the page's invoke posts it (its JSON text), or as given when it is an object.
const parsed = (message) => {
  if (typeof message !== 'string') return message;
  try { return JSON.parse(message); } catch { return null; }
};
const cards = () => document.querySelectorAll('[data-testid="mention-card"]').length;
const nav = () => document.querySelector('[data-testid="nav-triage"]');
async function until(test, what, ms = 60000) {
  const end = performance.now() + ms;
  while (!test()) {
    if (performance.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}
`;
