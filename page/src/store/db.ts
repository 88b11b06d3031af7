// The page's one database handle and the SQL service calls behind it.
import { invokeHost, type BatchResult, type InvokeHost, type SqlValue } from './invokeHost';

export type Row = Record<string, SqlValue>;

export const DATABASE_URL = 'sqlite:stillvane.db';

/** A loaded database: the identifier the SQL service answered with, passed on every call. */
export class Database {
  constructor(
    readonly id: string,
    private readonly invoke: InvokeHost = invokeHost,
  ) {}

  /** Opens (and migrates) the database behind `url`. */
  static async load(url: string, invoke: InvokeHost = invokeHost): Promise<Database> {
    const id = await invoke('plugin:sql|load', { db: url });
    return new Database(id, invoke);
  }

  async execute(
    query: string,
    values: SqlValue[] = [],
  ): Promise<{ rowsAffected: number; lastInsertId: number }> {
    const [rowsAffected, lastInsertId] = await this.invoke('plugin:sql|execute', {
      db: this.id,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  /**
   * Runs `query` once for each value list, in order, in one call and one transaction. The first
   * list the store refuses ends the run: the lists before it are written, it and the later ones
   * are not, and the answer names it with the failure text an `execute` of it would have given.
   */
  executeBatch(query: string, valueLists: SqlValue[][]): Promise<BatchResult> {
    return this.invoke('plugin:sql|execute_batch', { db: this.id, query, values: valueLists });
  }

  select(query: string, values: SqlValue[] = []): Promise<Row[]> {
    return this.invoke('plugin:sql|select', { db: this.id, query, values }) as Promise<Row[]>;
  }

  /**
   * The same rows as a table: the column names, then each row as its values in column order, so
   * a long list does not carry every name once a row (about a quarter of a mention list's bytes).
   * No rows answer an empty list, without the names. (A store that answers every select with
   * objects answers objects here too; answerToMentions reads either.)
   */
  selectTable(query: string, values: SqlValue[] = []): Promise<Row[] | SqlValue[][]> {
    return this.invoke('plugin:sql|select', { db: this.id, query, values, shape: 'arrays' });
  }
}

/**
 * Makes a `getDatabase`: the first call starts the load, and every call — also those made while
 * it is still under way — gets that same pending result. A failed load stays failed, so callers
 * see one consistent error instead of a migration being retried half-way through the page's life.
 */
export function createDatabaseGetter(
  invoke: InvokeHost = invokeHost,
  url: string = DATABASE_URL,
): () => Promise<Database> {
  let pending: Promise<Database> | null = null;
  return () => {
    pending ??= Database.load(url, invoke);
    return pending;
  };
}

export const getDatabase: () => Promise<Database> = createDatabaseGetter();
