import { describe, expect, it, vi } from 'vitest';
import type { OAuthCallback } from '../store/invokeHost';
import { recordingHost } from '../test/recordingHost';
import {
  awaitAuthorizationCode,
  cancelConnect,
  ConnectCancelled,
  openInBrowser,
  runConnectSequence,
  OAUTH_WAIT_CANCELLED,
  onWaitingChange,
  type ConnectFlow,
  type ExchangeResult,
} from './connect';
import { buildUrl } from './oauth';
import type { PkcePair } from './types';

// Node's process, for its unhandled-rejection event, without Node's whole type package.
declare const process: {
  on(event: 'unhandledRejection', listener: (reason: unknown) => void): void;
  off(event: 'unhandledRejection', listener: (reason: unknown) => void): void;
};

/**
 * A host whose "browser" follows the authorize URL: opening it answers the pending loopback wait
 * with what `redirect` makes of the URL. The wait only resolves after the URL was opened, as the
 * real receiver does.
 */
function browserHost({
  redirect = url => ({ code: 'the-code', state: url.searchParams.get('state') }),
  opener = () => null,
  receiver,
}: {
  redirect?: (authorizeUrl: URL) => OAuthCallback;
  opener?: () => unknown;
  receiver?: () => Promise<never>;
} = {}) {
  // Until the loopback wait has started there is nobody to redirect to, as with the real receiver.
  let sendBrowser: (url: string) => void = () => {};
  return recordingHost((cmd, args) => {
    switch (cmd) {
      case 'await_oauth_callback':
        if (receiver) return receiver();
        return new Promise<OAuthCallback>(resolve => {
          sendBrowser = url => resolve(redirect(new URL(url)));
        });
      case 'plugin:opener|open_url': {
        const answer = opener();
        if (!(answer instanceof Promise)) sendBrowser(args.url);
        return answer;
      }
      default:
        return null;
    }
  });
}

function testFlow(overrides: Partial<ConnectFlow> = {}) {
  const exchanges: { code: string; pkce: PkcePair | null }[] = [];
  const flow: ConnectFlow = {
    connectorId: 'slack',
    port: 17652,
    provider: 'Slack',
    usePkce: true,
    buildAuthorizeUrl: (state, pkce) =>
      buildUrl('https://slack.test/oauth/v2/authorize', {
        code_challenge: pkce?.codeChallenge ?? '',
        state,
      }),
    exchange: async (code, pkce) => {
      exchanges.push({ code, pkce });
      return { record: { accessToken: 'xoxp-1', userId: 'U1', teamId: 'T1' }, connectedAs: 'Acme' };
    },
    ...overrides,
  };
  return { flow, exchanges };
}

const storedSecrets = (host: ReturnType<typeof recordingHost>) =>
  host.calls.filter(call => call.cmd === 'keychain_set');

describe('runConnectSequence', () => {
  it('starts the loopback wait, opens the browser, exchanges the code and stores the record', async () => {
    const host = browserHost();
    const { flow, exchanges } = testFlow();
    expect(await runConnectSequence(flow, { invokeHost: host.invoke })).toEqual({
      connectorId: 'slack',
      connectedAs: 'Acme',
    });

    expect(host.calls.map(call => call.cmd)).toEqual([
      'await_oauth_callback',
      'plugin:opener|open_url',
      'keychain_set',
    ]);
    expect(host.calls[0].args).toEqual({ port: 17652 });
    const opened = new URL((host.calls[1].args as { url: string }).url);
    expect(host.calls[1].args).toEqual({ url: opened.href });
    // The exchange receives the pair whose challenge went out in the authorize URL.
    expect(exchanges).toHaveLength(1);
    expect(exchanges[0].code).toBe('the-code');
    expect(opened.searchParams.get('code_challenge')).toBe(exchanges[0].pkce?.codeChallenge);
    expect(opened.searchParams.get('state')).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(host.calls[2].args).toEqual({
      service: 'stillvane-slack',
      account: 'oauth-token',
      secret: '{"accessToken":"xoxp-1","userId":"U1","teamId":"T1"}',
    });
  });

  it('makes no PKCE pair for a flow without one, and draws the state only', async () => {
    const lengths: number[] = [];
    const randomBytes = (length: number) => {
      lengths.push(length);
      return new Uint8Array(length).fill(7);
    };
    const { flow, exchanges } = testFlow({ usePkce: false, connectorId: 'jira', port: 17654 });
    await runConnectSequence(flow, { invokeHost: browserHost().invoke, randomBytes });
    expect(lengths).toEqual([16]);
    expect(exchanges[0].pkce).toBeNull();
  });

  it.each([
    {
      name: 'neither code nor state',
      redirect: () => ({ code: null, state: null }),
      message: 'Slack did not return an authorization code',
    },
    {
      name: 'an empty code and the right state',
      redirect: (url: URL) => ({ code: '', state: url.searchParams.get('state') }),
      message: 'Slack did not return an authorization code',
    },
    {
      name: 'a code and another state',
      redirect: () => ({ code: 'c', state: 'forged' }),
      message: 'OAuth state mismatch — possible CSRF, aborting',
    },
    {
      name: 'a code and no state',
      redirect: () => ({ code: 'c', state: null }),
      message: 'OAuth state mismatch — possible CSRF, aborting',
    },
  ])('a redirect with $name fails, makes no exchange and stores nothing', async ({ redirect, message }) => {
    const host = browserHost({ redirect });
    const { flow, exchanges } = testFlow();
    await expect(runConnectSequence(flow, { invokeHost: host.invoke })).rejects.toThrow(new Error(message));
    expect(exchanges).toEqual([]);
    expect(storedSecrets(host)).toEqual([]);
  });

  it('a failed exchange fails with its own text and stores nothing', async () => {
    const host = browserHost();
    const { flow } = testFlow({
      exchange: async () => {
        throw new Error('invalid_code');
      },
    });
    await expect(runConnectSequence(flow, { invokeHost: host.invoke })).rejects.toThrow(new Error('invalid_code'));
    expect(storedSecrets(host)).toEqual([]);
  });

  it('a receiver failure fails the connect with the receiver text', async () => {
    const host = browserHost({ receiver: () => Promise.reject('Timed out waiting for the OAuth callback') });
    await expect(runConnectSequence(testFlow().flow, { invokeHost: host.invoke })).rejects.toBe(
      'Timed out waiting for the OAuth callback',
    );
    expect(storedSecrets(host)).toEqual([]);
  });
});

describe('awaitAuthorizationCode when the opener fails', () => {
  it('fails with the opener text and leaves no unhandled rejection when the wait later times out', async () => {
    let timeOut: (reason: string) => void = () => {};
    const host = browserHost({
      opener: () => Promise.reject('Not allowed to open url file:///etc/passwd'),
      receiver: () => new Promise<never>((_, reject) => (timeOut = reject)),
    });
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      await expect(
        awaitAuthorizationCode(
          { port: 17653, authorizeUrl: 'file:///etc/passwd', state: 's', provider: 'Microsoft' },
          host.invoke,
        ),
      ).rejects.toBe('Not allowed to open url file:///etc/passwd');
      timeOut('Timed out waiting for the OAuth callback');
      await new Promise(resolve => setTimeout(resolve, 10));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});

describe('cancelConnect', () => {
  /** A host whose loopback waits never see a browser and end only when cancelled, as the receiver's do. */
  function cancellableHost() {
    const waits = new Map<number, (reason: string) => void>();
    const host = recordingHost((cmd, args) => {
      if (cmd === 'await_oauth_callback')
        return new Promise<never>((_, reject) => waits.set(args.port, reject));
      if (cmd === 'cancel_oauth_callback') waits.get(args.port)?.(OAUTH_WAIT_CANCELLED);
      return null;
    });
    return host;
  }

  it("ends the waiting connector's wait on its own port; the connect fails as cancelled and stores nothing", async () => {
    const host = cancellableHost();
    const jira = runConnectSequence(testFlow({ connectorId: 'jira', port: 17654, usePkce: false }).flow, {
      invokeHost: host.invoke,
    });
    const slack = runConnectSequence(testFlow().flow, { invokeHost: host.invoke });
    // Both are waiting once the host has their loopback waits; the PKCE digest before that runs
    // off the test's thread, so no fixed number of ticks is enough on a busy machine.
    await vi.waitFor(() =>
      expect(host.calls.filter(call => call.cmd === 'await_oauth_callback')).toHaveLength(2),
    );
    await cancelConnect('slack', host.invoke);
    await expect(slack).rejects.toBeInstanceOf(ConnectCancelled);
    expect(host.calls.filter(call => call.cmd === 'cancel_oauth_callback')).toEqual([
      { cmd: 'cancel_oauth_callback', args: { port: 17652 } },
    ]);
    // The other connector's wait goes on.
    await cancelConnect('jira', host.invoke);
    await expect(jira).rejects.toBeInstanceOf(ConnectCancelled);
    expect(storedSecrets(host)).toEqual([]);
  });

  it('asks the host for nothing when the connector is not waiting, also after its wait ended', async () => {
    const host = browserHost();
    await runConnectSequence(testFlow().flow, { invokeHost: host.invoke });
    await cancelConnect('slack', host.invoke);
    await cancelConnect('outlook', host.invoke);
    expect(host.calls.map(call => call.cmd)).not.toContain('cancel_oauth_callback');
  });

  it('a receiver failure other than the cancel stays that failure', async () => {
    const host = browserHost({ receiver: () => Promise.reject('Address already in use (os error 98)') });
    await expect(runConnectSequence(testFlow().flow, { invokeHost: host.invoke })).rejects.toBe(
      'Address already in use (os error 98)',
    );
  });
});

describe('onWaitingChange', () => {
  /** Every waiting change reported while `run` runs, in order. */
  async function recordChanges(run: (changes: [string, boolean][]) => Promise<unknown>) {
    const changes: [string, boolean][] = [];
    const unsubscribe = onWaitingChange((id, waiting) => changes.push([id, waiting]));
    try {
      await run(changes);
    } finally {
      unsubscribe();
    }
    return changes;
  }

  it('reports the wait ended as soon as the redirect arrives, before the exchange and storage end', async () => {
    const host = browserHost();
    let release: (result: ExchangeResult) => void = () => {};
    let atExchange: [string, boolean][] = [];
    const changes = await recordChanges(async changes => {
      const connect = runConnectSequence(
        testFlow({
          exchange: () => {
            atExchange = [...changes];
            return new Promise(resolve => (release = resolve));
          },
        }).flow,
        { invokeHost: host.invoke },
      );
      await vi.waitFor(() => expect(atExchange).toHaveLength(2));
      // The exchange is held open: nothing is stored yet, and the wait is already over.
      expect(storedSecrets(host)).toEqual([]);
      release({ record: { accessToken: 'xoxp-1', userId: 'U1', teamId: 'T1' }, connectedAs: 'Acme' });
      await connect;
    });
    expect(atExchange).toEqual([
      ['slack', true],
      ['slack', false],
    ]);
    expect(changes).toEqual(atExchange);
  });

  it.each([
    ['the wait is cancelled', () => Promise.reject(OAUTH_WAIT_CANCELLED)],
    ['the receiver fails', () => Promise.reject('Address already in use (os error 98)')],
  ])('reports the wait ended when %s', async (_, receiver) => {
    const host = browserHost({ receiver });
    const changes = await recordChanges(() =>
      runConnectSequence(testFlow().flow, { invokeHost: host.invoke }).catch(() => {}),
    );
    expect(changes).toEqual([
      ['slack', true],
      ['slack', false],
    ]);
  });

  it('tells an unsubscribed listener nothing, and a failing listener breaks neither the connect nor the others', async () => {
    const host = browserHost();
    const gone = vi.fn();
    onWaitingChange(gone)();
    const unsubscribeFailing = onWaitingChange(() => {
      throw new Error('listener broke');
    });
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const changes = await recordChanges(() => runConnectSequence(testFlow().flow, { invokeHost: host.invoke }));
      expect(changes).toEqual([
        ['slack', true],
        ['slack', false],
      ]);
    } finally {
      unsubscribeFailing();
      quiet.mockRestore();
    }
    expect(gone).not.toHaveBeenCalled();
    expect(storedSecrets(host)).toHaveLength(1);
  });
});

describe('openInBrowser', () => {
  it('asks the opener for the URL without naming an application', async () => {
    const host = recordingHost();
    await openInBrowser('https://slack.test/a?b=c', host.invoke);
    expect(host.calls).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'https://slack.test/a?b=c' } }]);
  });
});
