import { describe, expect, it } from 'vitest';
import { recordingHost } from '../test/recordingHost';
import { createDatabaseGetter, Database } from './db';

describe('getDatabase', () => {
  it('shares one load among callers that arrive before it finishes', async () => {
    let finishLoad!: (id: string) => void;
    const host = recordingHost(cmd =>
      cmd === 'plugin:sql|load' ? new Promise<string>(resolve => (finishLoad = resolve)) : [0, 0],
    );
    const getDatabase = createDatabaseGetter(host.invoke);

    const pending = [getDatabase(), getDatabase(), getDatabase()];
    await Promise.resolve();
    finishLoad('db-1');
    const [a, b, c] = await Promise.all(pending);

    expect(a).toBe(b);
    expect(b).toBe(c);
    expect(await getDatabase()).toBe(a);
    expect(host.calls).toEqual([{ cmd: 'plugin:sql|load', args: { db: 'sqlite:stillvane.db' } }]);

    await a.execute('SELECT 1');
    expect(host.calls[1].args).toMatchObject({ db: 'db-1' });
  });

  it('remembers a failed load and does not try again', async () => {
    const host = recordingHost(() => Promise.reject('migration 1 failed: disk I/O error'));
    const getDatabase = createDatabaseGetter(host.invoke);

    await expect(getDatabase()).rejects.toBe('migration 1 failed: disk I/O error');
    await expect(getDatabase()).rejects.toBe('migration 1 failed: disk I/O error');
    expect(host.calls).toHaveLength(1);
  });
});

describe('Database', () => {
  it('returns the service pair as rowsAffected and lastInsertId, with no values as an empty list', async () => {
    const host = recordingHost(() => [3, 17]);
    const db = new Database('db-1', host.invoke);

    expect(await db.execute('DELETE FROM x')).toEqual({ rowsAffected: 3, lastInsertId: 17 });
    expect(host.calls[0]).toEqual({
      cmd: 'plugin:sql|execute',
      args: { db: 'db-1', query: 'DELETE FROM x', values: [] },
    });
  });
});
