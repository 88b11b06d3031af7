// Runs the whole-app tests one after another: one line per test, a summary line last.
//   node e2e/run.mjs [PATTERN]   only the tests whose name matches PATTERN (a regular expression)
import { readdirSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import { collect } from './lib/harness.mjs';
import { killTracked } from './lib/proc.mjs';

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    killTracked();
    console.log(`stopped by ${signal}`);
    process.exit(130);
  });
}

const here = path.dirname(fileURLToPath(import.meta.url));
// E2E_TESTS_DIR runs another directory of tests (the fault and soak suites) in the same session.
const testsDir = process.env.E2E_TESTS_DIR ? path.resolve(process.env.E2E_TESTS_DIR) : path.join(here, 'tests');
const filter = new RegExp(process.argv[2] ?? '');

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function describe(error) {
  const text = error?.stack ?? String(error);
  return text.split('\n').map((line) => `  # ${line}`).join('\n');
}

let passed = 0;
let failed = 0;
const files = readdirSync(testsDir).filter((f) => f.endsWith('.test.mjs')).sort();
for (const file of files) {
  const suite = await collect(() => import(pathToFileURL(path.join(testsDir, file)).href));
  const tests = suite.tests.filter((t) => filter.test(t.name));
  if (tests.length === 0) continue;
  let setupError = null;
  for (const hook of suite.before) {
    try {
      await withTimeout(hook.fn(), hook.timeout, `${file}: set-up`);
    } catch (error) {
      setupError = error;
      break;
    }
  }
  for (const t of tests) {
    try {
      if (setupError) throw setupError;
      await withTimeout(t.fn(), t.timeout, t.name);
      passed += 1;
      console.log(`ok - ${t.name}`);
    } catch (error) {
      failed += 1;
      console.log(`not ok - ${t.name}\n${describe(error)}`);
    }
  }
  for (const hook of suite.after) {
    try {
      await withTimeout(hook.fn(), hook.timeout, `${file}: tear-down`);
    } catch (error) {
      failed += 1;
      console.log(`not ok - ${file}: tear-down\n${describe(error)}`);
    }
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
