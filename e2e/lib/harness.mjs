// Test registration for e2e/run.mjs: a test file calls test(), before() and after() while it is
// imported, and the runner collects what it registered.
let current = null;

export async function collect(load) {
  current = { tests: [], before: [], after: [] };
  try {
    await load();
    return current;
  } finally {
    current = null;
  }
}

function registry() {
  if (!current) throw new Error('tests are registered only while the runner imports a test file');
  return current;
}

const DEFAULT_TIMEOUT_MS = 30_000;

export function test(name, fn, { timeout = DEFAULT_TIMEOUT_MS } = {}) {
  registry().tests.push({ name, fn, timeout });
}
export function before(fn, { timeout = DEFAULT_TIMEOUT_MS } = {}) {
  registry().before.push({ fn, timeout });
}
export function after(fn, { timeout = DEFAULT_TIMEOUT_MS } = {}) {
  registry().after.push({ fn, timeout });
}
