// The app's database file, read and written from outside with the sqlite3 program, as another
// process on the machine would.
import path from 'node:path';
import { run } from './proc.mjs';

/** Where the app keeps its database under a configuration home. */
export function databaseFile(configHome) {
  return path.join(configHome, 'app.stillvane.Stillvane', 'stillvane.db');
}

/** A value as an SQL literal: text quoted, null as NULL, numbers as they are. */
export function literal(value) {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'number') return String(value);
  return `'${String(value).replaceAll("'", "''")}'`;
}

/** Runs a SELECT and answers its rows as objects keyed by column name. */
export async function select(file, sql) {
  // The app may hold a write lock for a moment; wait for it rather than fail.
  const out = await run('sqlite3', ['-bail', '-cmd', '.timeout 5000', '-json', file, sql]);
  return out.trim() === '' ? [] : JSON.parse(out);
}

/** Runs statements that answer nothing. */
export async function execute(file, sql) {
  await run('sqlite3', ['-bail', '-cmd', '.timeout 5000', file, sql]);
}

/** Inserts rows, given as objects keyed by column name, into a table. */
export async function insertRows(file, table, rows) {
  const statements = rows.map((row) => {
    const columns = Object.keys(row);
    return `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${columns.map((c) => literal(row[c])).join(', ')});`;
  });
  await execute(file, `BEGIN; ${statements.join(' ')} COMMIT;`);
}
