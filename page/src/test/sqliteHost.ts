// The host's SQL service over a real SQLite database in memory, for tests of the page's own
// statements: the migrations the host compiles in, and values bound by the host's rules. It reads
// the migration files from the checkout, so tests using it run in Vitest's node environment.
import BetterSqlite from 'better-sqlite3';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { InvokeHost } from '../store/invokeHost';

// From the module's own path, not through URL: under jsdom the global URL is the page's, which
// resolves against the page's origin.
const MIGRATIONS = join(dirname(fileURLToPath(import.meta.url)), '../../../host/migrations/');
const INT64_MAX = 2 ** 63;

type Bound = string | number | bigint | null;

/**
 * One value as the host binds it: null, text, a boolean as 0 or 1, a whole number as an integer
 * and any other number as a real. Anything else is refused, as the host refuses it.
 */
function bind(value: unknown): Bound {
  if (value === null || typeof value === 'string') return value;
  if (typeof value === 'boolean') return value ? 1n : 0n;
  if (typeof value === 'number') {
    // A whole number past the 64-bit range arrives at the host as a real.
    return Number.isInteger(value) && value >= -INT64_MAX && value < INT64_MAX ? BigInt(value) : value;
  }
  throw `values: expected a string, number, boolean or null`;
}

type Call = { db?: string; query?: string; values?: unknown[]; shape?: string };

const failureText = (error: unknown) => (error instanceof Error ? error.message : error);

export function sqliteHost() {
  const sqlite = new BetterSqlite(':memory:');
  sqlite.pragma('foreign_keys = ON');
  let migrated = false;

  function migrate() {
    // Each migration in version order, in a transaction of its own.
    for (const file of readdirSync(MIGRATIONS).filter(name => name.endsWith('.sql')).sort()) {
      sqlite.transaction(() => sqlite.exec(readFileSync(MIGRATIONS + file, 'utf8')))();
    }
  }

  /**
   * One statement over many value lists in one transaction, as the host runs it: a refused list
   * ends the run, the lists before it are committed and the answer names it.
   */
  function executeBatch(call: Call) {
    const statement = sqlite.prepare(call.query ?? '');
    const lists = (call.values ?? []) as unknown[][];
    let ran = 0;
    let refused: { index: number; error: unknown } | null = null;
    sqlite.transaction(() => {
      for (const values of lists) {
        try {
          statement.run(...values.map(bind));
        } catch (error) {
          refused = { index: ran, error: failureText(error) };
          return;
        }
        ran += 1;
      }
    })();
    return { ran, refused };
  }

  const run = (cmd: string, call: Call): unknown => {
    if (cmd === 'plugin:sql|execute_batch') return executeBatch(call);
    const values = (call.values ?? []).map(bind);
    switch (cmd) {
      case 'plugin:sql|load':
        if (!migrated) migrate();
        migrated = true;
        return call.db;
      case 'plugin:sql|execute': {
        const info = sqlite.prepare(call.query ?? '').run(...values);
        return [info.changes, Number(info.lastInsertRowid)];
      }
      case 'plugin:sql|select': {
        const statement = sqlite.prepare(call.query ?? '');
        if (call.shape !== 'arrays') return statement.all(...values);
        // As a table: the column names, then each row's values; no rows, no names.
        const rows = statement.raw().all(...values) as unknown[][];
        return rows.length === 0 ? [] : [statement.columns().map(column => column.name), ...rows];
      }
      default:
        throw `no command ${cmd} in this test`;
    }
  };

  const invoke = (async (cmd: string, args?: unknown) => {
    // Every call crosses the bridge as JSON, and so does every answer.
    const call = JSON.parse(JSON.stringify(args ?? {})) as Call;
    let answer: unknown;
    try {
      answer = run(cmd, call);
    } catch (error) {
      // The host fails a call with a plain text, SQLite's own message for a refused statement.
      throw failureText(error);
    }
    return JSON.parse(JSON.stringify(answer ?? null));
  }) as InvokeHost;

  return { invoke, sqlite };
}
