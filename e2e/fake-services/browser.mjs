#!/usr/bin/env node
// A stand-in for the user's browser, installed as the default http/https handler in whole-app
// tests. Given a URL it does what a browser on a consenting user's desktop would: loads it and
// follows redirects, which for an authorize page ends on the app's loopback receiver. It only
// ever loads plain-http loopback addresses; anything else is written down and left alone, so a
// test never reaches the internet.
//
//   node browser.mjs [--log FILE] [--no-retry] URL
//
// Every step is one JSON line in FILE (or $STILLVANE_BROWSER_LOG, else stderr):
//   {"event":"open","url"}                     the URL it was given
//   {"event":"redirect","url","status","location"}    each redirect it follows
//   {"event":"refused","url","attempt"}        a connection refused (retried a few times)
//   {"event":"done","url","status","body"}     the final page (body cut to 2000 characters)
//   {"event":"not-fetched","url","reason"}     an address it does not load
//   {"event":"error","url","message"}          anything else that stopped it
import { appendFileSync } from 'node:fs';
import http from 'node:http';

const MAX_REDIRECTS = 10;
const REFUSED_RETRIES = 5;
const RETRY_DELAY_MS = 100;
const GIVE_UP_MS = 15000;

function parseArgs(argv) {
  const options = { log: process.env.STILLVANE_BROWSER_LOG || null, retry: true, url: null };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--log') options.log = argv[++i];
    else if (argv[i] === '--no-retry') options.retry = false;
    else options.url = argv[i];
  }
  return options;
}

const options = parseArgs(process.argv.slice(2));

function log(entry) {
  const line = `${JSON.stringify({ at: new Date().toISOString(), pid: process.pid, ...entry })}\n`;
  if (options.log) appendFileSync(options.log, line);
  else process.stderr.write(line);
}

/** Why a URL is not loaded, or null when it is a plain-http loopback address. */
function refusalOf(url) {
  if (url.protocol !== 'http:') return `only http is loaded, not ${url.protocol}`;
  if (url.hostname !== '127.0.0.1' && url.hostname !== 'localhost') return 'not a loopback address';
  return null;
}

function get(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(
      {
        // localhost is loopback; the app's receivers listen on IPv4 only.
        host: '127.0.0.1',
        port: url.port || 80,
        path: `${url.pathname}${url.search}`,
        headers: { Host: url.host, Accept: 'text/html,*/*', 'User-Agent': 'stillvane-stand-in-browser' },
      },
      response => {
        const chunks = [];
        response.on('data', chunk => chunks.push(chunk));
        response.on('end', () =>
          resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString('utf8') }),
        );
        response.on('error', reject);
      },
    );
    request.on('error', reject);
  });
}

async function getWithRetry(url) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await get(url);
    } catch (error) {
      // The app starts its receiver just before it opens the browser; give it a moment.
      if (error.code !== 'ECONNREFUSED' || !options.retry || attempt > REFUSED_RETRIES) throw error;
      log({ event: 'refused', url: url.href, attempt });
      await new Promise(resolve => setTimeout(resolve, RETRY_DELAY_MS));
    }
  }
}

async function browse(start) {
  let url = new URL(start);
  for (let hops = 0; ; hops++) {
    const refusal = refusalOf(url);
    if (refusal) return log({ event: 'not-fetched', url: url.href, reason: refusal });
    const response = await getWithRetry(url);
    const location = response.headers.location;
    if (response.status >= 300 && response.status < 400 && location) {
      log({ event: 'redirect', url: url.href, status: response.status, location });
      if (hops >= MAX_REDIRECTS) return log({ event: 'error', url: url.href, message: 'too many redirects' });
      url = new URL(location, url);
      continue;
    }
    return log({ event: 'done', url: url.href, status: response.status, body: response.body.slice(0, 2000) });
  }
}

if (!options.url) {
  log({ event: 'error', url: null, message: 'no URL given' });
  process.exit(2);
}
log({ event: 'open', url: options.url });
// Never linger: a browser the test forgot about must not outlive it for long.
setTimeout(() => {
  log({ event: 'error', url: options.url, message: 'gave up' });
  process.exit(1);
}, GIVE_UP_MS).unref();
try {
  await browse(options.url);
} catch (error) {
  log({ event: 'error', url: options.url, message: error.message });
  process.exitCode = 1;
}
