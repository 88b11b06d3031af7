// The app driven through WebKitWebDriver: the driver on a free loopback port launches the binary
// with --automation, and a selenium-webdriver session talks to it.
import { mkdirSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { artifactsDir, env } from './env.mjs';
import { childrenOf, freePort, isAlive, start, track, waitFor } from './proc.mjs';

export const INDEX_URL = 'stillvane://localhost/index.html';

function appChild(driverPid, bin) {
  for (const pid of childrenOf(driverPid)) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === bin) return pid;
    } catch { /* gone already */ }
  }
  return undefined;
}

/**
 * Starts the driver and a session; the app's window shows the page at INDEX_URL when this
 * returns. `extraEnv` reaches the app through the driver; `bin` is the binary to run (the
 * production build unless a test needs the one built against the fake services).
 */
export async function startDriven({ extraEnv = {}, bin = env.bin } = {}) {
  const port = await freePort();
  const server = `http://127.0.0.1:${port}`;
  const driverProcess = start('WebKitWebDriver', [`--port=${port}`], { env: { ...process.env, ...extraEnv } });
  try {
    await waitFor(async () => (await fetch(`${server}/status`)).ok, { what: 'WebKitWebDriver to listen' });
    const capabilities = new Capabilities({
      browserName: 'Stillvane',
      'webkitgtk:browserOptions': { binary: bin, args: ['--automation'] },
    });
    const driver = await WebDriver.createSession(new Executor(Promise.resolve(new HttpClient(server))), capabilities);
    const pid = await waitFor(() => appChild(driverProcess.pid, bin), { what: 'the app process' });
    track(pid);
    await driver.get(INDEX_URL);
    return new DrivenApp(driver, driverProcess, pid);
  } catch (error) {
    await driverProcess.stop();
    error.message += `\nWebKitWebDriver said:\n${driverProcess.output}`;
    throw error;
  }
}

class DrivenApp {
  constructor(driver, driverProcess, pid) {
    this.driver = driver;
    this.driverProcess = driverProcess;
    this.pid = pid;
  }

  /**
   * Calls a host command from the page. Answers { ok: true, value } or
   * { ok: false, message, isError } with the rejection's message.
   */
  invoke(cmd, args) {
    return this.driver.executeAsyncScript(`
      const [cmd, args, done] = arguments;
      window.__STILLVANE__.invoke(cmd, args).then(
        (value) => done({ ok: true, value }),
        (e) => done({ ok: false, isError: e instanceof Error, message: e instanceof Error ? e.message : e }));
    `, cmd, args);
  }

  async screenshot(name) {
    mkdirSync(artifactsDir, { recursive: true });
    const png = await this.driver.takeScreenshot();
    const file = path.join(artifactsDir, `${name}.png`);
    writeFileSync(file, png, 'base64');
    return file;
  }

  /** Ends the session; the app quits when its view closes. Kills it (by PID) if it does not. */
  async quit() {
    await this.driver.quit().catch(() => {});
    const gone = await waitFor(() => !isAlive(this.pid), { timeout: 5000, what: 'the app to quit' })
      .catch(() => false);
    if (!gone) process.kill(this.pid, 'SIGKILL');
    await this.driverProcess.stop();
    if (!gone) throw new Error('the app did not quit when its session ended');
  }
}
