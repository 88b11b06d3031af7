import { describe, expect, it } from 'vitest';
import { recordingHost } from '../test/recordingHost';
import { deleteTokenRecord, readTokenRecord, saveTokenRecord, tokenService } from './tokenRecord';
import type { OutlookTokenRecord } from './types';

describe('saveTokenRecord', () => {
  it('stores compact JSON in field order under the connector service and "oauth-token"', async () => {
    const host = recordingHost();
    await saveTokenRecord(
      tokenService('jira'),
      {
        accessToken: 'at',
        refreshToken: 'rt',
        expiresAt: '2024-05-01T08:00:00.000Z',
        cloudId: 'c-1',
        siteName: 'Acme "Dev"',
      },
      host.invoke,
    );
    expect(host.calls).toEqual([
      {
        cmd: 'keychain_set',
        args: {
          service: 'stillvane-jira',
          account: 'oauth-token',
          secret:
            '{"accessToken":"at","refreshToken":"rt","expiresAt":"2024-05-01T08:00:00.000Z","cloudId":"c-1","siteName":"Acme \\"Dev\\""}',
        },
      },
    ]);
  });

  it('leaves out fields that have no value', async () => {
    const host = recordingHost();
    const record: OutlookTokenRecord = {
      accessToken: 'at',
      refreshToken: undefined,
      expiresAt: '2024-05-01T08:00:00.000Z',
      accountEmail: 'ada@example.com',
    };
    await saveTokenRecord('stillvane-outlook', record, host.invoke);
    expect((host.calls[0].args as { secret: string }).secret).toBe(
      '{"accessToken":"at","expiresAt":"2024-05-01T08:00:00.000Z","accountEmail":"ada@example.com"}',
    );
  });

  it('passes a credential-store failure on', async () => {
    const host = recordingHost(() => Promise.reject('The credential store is locked'));
    await expect(saveTokenRecord('stillvane-slack', { accessToken: 'a', userId: 'U1' }, host.invoke)).rejects.toBe(
      'The credential store is locked',
    );
  });
});

describe('readTokenRecord', () => {
  it('asks for the service and "oauth-token"', async () => {
    const host = recordingHost(() => null);
    await readTokenRecord('stillvane-slack', host.invoke);
    expect(host.calls).toEqual([{ cmd: 'keychain_get', args: { service: 'stillvane-slack', account: 'oauth-token' } }]);
  });

  it.each([
    { stored: null, record: null },
    { stored: '', record: null },
    { stored: '{"accessToken":"a","userId":"U1"}', record: { accessToken: 'a', userId: 'U1' } },
  ])('stored $stored → $record', async ({ stored, record }) => {
    expect(await readTokenRecord('stillvane-slack', recordingHost(() => stored).invoke)).toEqual(record);
  });

  it('fails on a stored text that is not JSON', async () => {
    await expect(readTokenRecord('stillvane-slack', recordingHost(() => 'xoxp-plain').invoke)).rejects.toThrow(
      SyntaxError,
    );
  });
});

describe('deleteTokenRecord', () => {
  it('deletes the service entry and nothing else', async () => {
    const host = recordingHost();
    await deleteTokenRecord('stillvane-outlook', host.invoke);
    expect(host.calls).toEqual([
      { cmd: 'keychain_delete', args: { service: 'stillvane-outlook', account: 'oauth-token' } },
    ]);
  });
});
