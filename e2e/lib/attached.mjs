// The app started by the test itself, with a driver attached to it afterwards: unlike
// `startDriven`, where the app is the driver's child, the process is ours, so its exit status
// (after the tray's "Quit") can be read. The app listens for the driver on a loopback inspector
// port; WebKitWebDriver reaches it with --target.
import { mkdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { INDEX_URL } from './driven.mjs';
import { artifactsDir, env } from './env.mjs';
import { freePort, run, start, waitFor } from './proc.mjs';
import * as tray from './tray.mjs';
import * as x11 from './x11.mjs';

function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

/**
 * Starts the fake-services build on the home, attaches a driver session and loads the page.
 * Answers { driver, pid, proc, windowId, item, close() }, usable with connected.mjs's helpers.
 */
export async function launchAttached(home, { catcher } = {}) {
  const inspectorPort = await freePort();
  const proc = start(env.fakesBin, ['--automation'], {
    env: {
      ...process.env, ...(catcher?.proxyEnv ?? {}),
      XDG_CONFIG_HOME: home.configHome, XDG_DATA_HOME: home.dataHome,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    },
  });
  let driverProcess;
  try {
    await waitFor(() => listening(inspectorPort), { what: 'the app to accept a driver' });
    const driverPort = await freePort();
    driverProcess = start('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`]);
    const server = `http://127.0.0.1:${driverPort}`;
    await waitFor(async () => (await fetch(`${server}/status`)).ok, { what: 'WebKitWebDriver to listen' });
    const driver = await WebDriver.createSession(new Executor(Promise.resolve(new HttpClient(server))),
      new Capabilities({ browserName: 'Stillvane' }));
    await driver.get(INDEX_URL);
    await waitFor(() => driver.executeScript('return document.getElementById("root")?.childElementCount > 0;'),
      { what: 'the page to render' });
    const [windowId, item] = await Promise.all([x11.findWindow(proc.pid), tray.findItem(proc.pid)]);
    return {
      driver, pid: proc.pid, proc, windowId, item, driverProcess,
      /** Stops whatever still runs (the app by its PID, then the driver). */
      async close() {
        await proc.stop();
        await driverProcess.stop();
      },
    };
  } catch (error) {
    error.message += `\nthe app said:\n${proc.output}${driverProcess ? `\nWebKitWebDriver said:\n${driverProcess.output}` : ''}`;
    await proc.stop();
    await driverProcess?.stop();
    throw error;
  }
}

/**
 * The X screen as the user sees it, into e2e/artifacts/NAME.png: cut to the window while it is
 * shown, the whole screen while it is not. Taken from the X server, never through the driver,
 * whose screenshots wait for a paint that a still page never makes.
 */
export async function screenShot(name, windowId) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  const args = ['-window', 'root'];
  if (windowId && await x11.state(windowId) === 'viewable') {
    const out = await run('xdotool', ['getwindowgeometry', '--shell', windowId]);
    const value = (key) => Number(new RegExp(`^${key}=(\\d+)$`, 'm').exec(out)?.[1]);
    args.push('-crop', `${value('WIDTH')}x${value('HEIGHT')}+${value('X')}+${value('Y')}`, '+repage');
  }
  await run('import', [...args, file], { timeout: 20_000 });
  return file;
}
