import { describe, expect, it } from 'vitest';
import { recordingHost } from '../test/recordingHost';
import { deleteConnection, getConnection, listConnections, upsertConnection } from './connections';
import { Database } from './db';
import type { Connection } from './types';

const slack: Connection = {
  connectorId: 'slack',
  provider: 'slack',
  connectedAs: 'Acme workspace',
  status: 'connected',
  connectedAt: '2024-03-01T10:00:00.000Z',
};
const slackRow = {
  connector_id: 'slack',
  provider: 'slack',
  connected_as: 'Acme workspace',
  status: 'connected',
  connected_at: '2024-03-01T10:00:00.000Z',
};

function dbWith(answer: Parameters<typeof recordingHost>[0]) {
  const host = recordingHost(answer);
  return { db: new Database('db-1', host.invoke), calls: host.calls };
}

describe('connections', () => {
  it.each([
    { rows: [slackRow, { ...slackRow, connected_as: 'other' }], expected: slack },
    { rows: [], expected: null },
  ])('getConnection gives the first row or null ($expected.connectedAs)', async ({ rows, expected }) => {
    const { db, calls } = dbWith(() => rows);
    expect(await getConnection(db, 'slack')).toEqual(expected);
    expect(calls[0].args).toEqual({
      db: 'db-1',
      query: 'SELECT * FROM connections WHERE connector_id = ?',
      values: ['slack'],
    });
  });

  it('listConnections maps every row in the store\'s order', async () => {
    const jiraRow = { ...slackRow, connector_id: 'jira', provider: 'jira', status: 'error' };
    const { db } = dbWith(() => [jiraRow, slackRow]);
    expect(await listConnections(db)).toEqual([
      { ...slack, connectorId: 'jira', provider: 'jira', status: 'error' },
      slack,
    ]);
  });

  it.each([
    {
      name: 'upsertConnection',
      run: (db: Database) => upsertConnection(db, slack),
      query:
        'INSERT OR REPLACE INTO connections (connector_id, provider, connected_as, status, connected_at) VALUES (?, ?, ?, ?, ?)',
      values: ['slack', 'slack', 'Acme workspace', 'connected', '2024-03-01T10:00:00.000Z'],
    },
    {
      name: 'deleteConnection',
      run: (db: Database) => deleteConnection(db, 'slack'),
      query: 'DELETE FROM connections WHERE connector_id = ?',
      values: ['slack'],
    },
  ])('$name sends its statement', async ({ run, query, values }) => {
    const { db, calls } = dbWith(() => [1, 0]);
    await run(db);
    expect(calls).toEqual([{ cmd: 'plugin:sql|execute', args: { db: 'db-1', query, values } }]);
  });
});
