// The app's X window, seen from outside. There is no window manager under Xvfb, so the requests
// a window manager would pass on (close) are sent by e2e's own small X client, xwin.
import path from 'node:path';
import { env } from './env.mjs';
import { run, waitFor } from './proc.mjs';

const xwin = (...args) => run(path.join(env.tools, 'xwin'), args.map(String));

/** The id of the shown window titled "Stillvane" that belongs to the process. */
export async function findWindow(pid, { timeout = 15_000 } = {}) {
  return waitFor(async () => {
    const out = await run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Stillvane$'])
      .catch(() => '');
    // --all: the window must match the PID and the title, not either.
    const ids = out.split(/\s+/).filter(Boolean);
    return ids.length === 1 ? ids[0] : undefined;
  }, { timeout, what: `a visible window titled Stillvane of process ${pid}` });
}

export async function title(id) {
  return (await run('xdotool', ['getwindowname', id])).trim();
}

/** The window's inner size (without a window manager there is no frame around it). */
export async function size(id) {
  const out = await run('xdotool', ['getwindowgeometry', '--shell', id]);
  const value = (key) => Number(new RegExp(`^${key}=(\\d+)$`, 'm').exec(out)?.[1]);
  return { width: value('WIDTH'), height: value('HEIGHT') };
}

export async function resize(id, width, height) {
  await run('xdotool', ['windowsize', id, String(width), String(height)]);
}

/** The smallest size the window asks the window manager for, or null. */
export async function minimumSize(id) {
  const m = /^min (\d+) (\d+)$/.exec((await xwin('hints', id)).trim());
  return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
}

/** "viewable", "unviewable" or "unmapped". */
export async function state(id) {
  return (await xwin('state', id)).trim();
}

export async function waitForState(id, wanted, { timeout = 5000 } = {}) {
  let last;
  await waitFor(async () => (last = await state(id)) === wanted,
    { timeout, what: `window ${id} to be ${wanted}` }).catch((error) => {
    throw new Error(`${error.message} (last seen: ${last})`);
  });
}

/** What the title bar's close button does: WM_DELETE_WINDOW. */
export async function requestClose(id) {
  await xwin('close', id);
}

/** A left click at a point inside the window, as the user's pointer makes it. */
export async function click(id, x, y) {
  await run('xdotool', ['mousemove', '--window', id, String(x), String(y), 'click', '1']);
}
