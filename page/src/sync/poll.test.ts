import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Mention } from '../store/types';
import { deferred, fakeServices, mentionFixture } from '../test/fakeServices';
import { runBackgroundPoll, runManualSync, runWakeUp } from './poll';
import { applyNotificationPolicy } from './notificationPolicy';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

const lists = () => ({ setMentions: vi.fn<(m: Mention[]) => void>(), setConnections: vi.fn() });

describe('runBackgroundPoll', () => {
  const waiting = mentionFixture({ id: 'slack-1', status: 'new' });
  const snoozed = mentionFixture({ id: 'slack-2', status: 'snoozed' });
  const arrived = mentionFixture({ id: 'slack-3', status: 'new', createdAt: '2024-03-01T11:00:00.000Z' });

  function polled() {
    const fake = fakeServices({
      preferences: { userName: 'Ana', digestCadence: 'realtime' },
      mentions: [waiting, snoozed],
      connections: [
        { connectorId: 'slack', provider: 'slack', connectedAs: 'Acme', status: 'connected', connectedAt: 'x' },
      ],
    });
    // The sync brings one new mention.
    fake.services.syncAll.mockImplementation(async () => {
      fake.state.mentions = [arrived, waiting, snoozed];
    });
    return fake;
  }

  it('hands the policy the stored preferences, the list after the sync and the ids new before it', async () => {
    const { services, state, db } = polled();
    const target = lists();

    await runBackgroundPoll(services, target);

    expect(services.applyNotificationPolicy).toHaveBeenCalledExactlyOnceWith(
      {
        preferences: { ...state.preferences },
        mentions: [arrived, waiting, snoozed],
        snapshot: new Set(['slack-1']),
        now: services.now(),
        woken: new Set(),
      },
      { setPreference: expect.any(Function) },
    );
    expect(target.setMentions).toHaveBeenCalledWith([arrived, waiting, snoozed]);
    expect(target.setConnections).toHaveBeenCalledWith(state.connections);

    // The policy's writes go to the same database.
    const [, effects] = services.applyNotificationPolicy.mock.calls[0];
    await effects.setPreference('lastDigestSentAt', '2024-03-01T09:00:00.000Z');
    expect(services.setPreference).toHaveBeenCalledWith(db, 'lastDigestSentAt', '2024-03-01T09:00:00.000Z');
  });

  it('reads the ids that are new before the sync and the list once, after it', async () => {
    const { services } = polled();
    const reads = ['listNewMentionIds', 'syncAll', 'listMentions', 'listConnections', 'loadPreferences'] as const;

    await runBackgroundPoll(services, lists());

    const calls = reads.flatMap(name => services[name].mock.invocationCallOrder.map(at => ({ name, at })));
    expect(calls.sort((a, b) => a.at - b.at).map(c => c.name)).toEqual(reads);
  });

  it('with a root that holds its list current, reads back only what woke and what the sync wrote, and hands the policy the merged list', async () => {
    const { services, state } = polled();
    const due = mentionFixture({ id: 'slack-4', status: 'snoozed', snoozedUntil: '2024-03-01T11:30:00.000Z', createdAt: '2024-03-01T09:00:00.000Z' });
    state.mentions = [waiting, snoozed, due];
    services.syncAll.mockImplementation(async () => {
      state.mentions = [arrived, ...state.mentions];
      // Its own read-back does not hold the woken mention, so the poll reads them all.
      return { sent: ['slack-3', 'slack-1'], stored: Promise.resolve([arrived, waiting]) };
    });
    const merged: [readonly string[], Mention[]][] = [];
    const target = {
      ...lists(),
      isCurrent: () => true,
      mergeMentions: (ids: readonly string[], rows: Mention[]) => {
        merged.push([ids, rows]);
        return [arrived, waiting];
      },
    };

    await runBackgroundPoll(services, target);

    expect(services.listMentions).not.toHaveBeenCalled();
    expect(services.readMentions).toHaveBeenCalledExactlyOnceWith(expect.anything(), ['slack-4', 'slack-3', 'slack-1']);
    expect(merged.map(([ids, rows]) => [ids, rows.map(m => m.id).sort()])).toEqual([
      [['slack-4', 'slack-3', 'slack-1'], ['slack-1', 'slack-3', 'slack-4']],
    ]);
    expect(services.applyNotificationPolicy.mock.calls[0][0].mentions).toEqual([arrived, waiting]);
    expect(services.applyNotificationPolicy.mock.calls[0][0].woken).toEqual(new Set(['slack-4']));
  });

  it('logs a failing policy under its own text', async () => {
    const { services } = polled();
    const failure = new Error('Notification service unavailable');
    services.applyNotificationPolicy.mockRejectedValueOnce(failure);

    await runBackgroundPoll(services, lists());

    expect(consoleError).toHaveBeenCalledExactlyOnceWith('Background poll failed:', failure);
  });

  it('neither fills the lists nor announces when the root is gone by the time the sync ends', async () => {
    const { services } = polled();
    const target = lists();
    let active = true;
    services.syncAll.mockImplementationOnce(async () => {
      active = false;
    });

    await runBackgroundPoll(services, target, () => active);

    expect(target.setMentions).not.toHaveBeenCalled();
    expect(services.applyNotificationPolicy).not.toHaveBeenCalled();
  });
});

describe('when the database cannot be opened', () => {
  it.each([
    { run: runManualSync, text: 'Sync failed:' },
    { run: runBackgroundPoll, text: 'Background poll failed:' },
  ])('$run.name logs "$text" and leaves the lists alone', async ({ run, text }) => {
    const { services } = fakeServices();
    services.getDatabase.mockRejectedValue('unable to open database file');
    const target = lists();

    await run(services, target);

    expect(consoleError).toHaveBeenCalledExactlyOnceWith(text, 'unable to open database file');
    expect(services.syncAll).not.toHaveBeenCalled();
    expect(target.setMentions).not.toHaveBeenCalled();
  });
});

describe('runManualSync', () => {
  it('syncs, then puts fresh lists in place', async () => {
    const fresh = mentionFixture({ id: 'outlook-9' });
    const { services, state, db } = fakeServices();
    services.syncAll.mockImplementation(async () => {
      state.mentions = [fresh];
    });
    const target = lists();

    await runManualSync(services, target);

    expect(services.syncAll).toHaveBeenCalledWith(db);
    expect(target.setMentions).toHaveBeenCalledWith([fresh]);
    expect(target.setConnections).toHaveBeenCalledWith([]);
  });

  it.each([
    { outcome: 'drawn', settle: (shown: ReturnType<typeof deferred<void>>) => shown.resolve() },
    { outcome: 'failed', settle: (shown: ReturnType<typeof deferred<void>>) => shown.reject(new Error('no store')) },
  ])('re-reads only once the list read at the choice is $outcome, even when the sync is over first', async ({ settle }) => {
    const { services } = fakeServices();
    const shown = deferred<void>();
    const target = lists();

    const run = runManualSync(services, target, shown.promise);
    await vi.waitFor(() => expect(services.syncAll).toHaveBeenCalled());
    await new Promise(resolve => setTimeout(resolve, 5));
    expect(services.listMentions).not.toHaveBeenCalled();

    settle(shown);
    await run;
    expect(services.listMentions).toHaveBeenCalledTimes(1);
    expect(target.setMentions).toHaveBeenCalledWith([]);
    expect(consoleError).not.toHaveBeenCalled();
  });
});

describe('woken mentions and the policy', () => {
  const asleep = mentionFixture({ id: 'slack-7', status: 'snoozed', snoozedUntil: '2024-03-01T11:59:00.000Z' });

  function withPolicy(settles: boolean) {
    const fake = fakeServices({ preferences: { userName: 'Ana', digestCadence: 'realtime' }, mentions: [asleep] });
    const announced: string[][] = [];
    fake.services.applyNotificationPolicy.mockImplementation(async input => {
      // The real policy decides, and the test sees what it would have shown.
      await applyNotificationPolicy(input, { setPreference: async () => {}, notify: async list => void announced.push(list.map(m => m.id)) });
      return settles;
    });
    return { ...fake, announced };
  }

  it('a wake-up and a poll running at once announce a woken mention once', async () => {
    const { services, announced } = withPolicy(true);
    const woken = new Set<string>();
    await Promise.all([runWakeUp(services, lists(), woken), runBackgroundPoll(services, lists(), () => true, woken)]);
    expect(announced).toEqual([['slack-7']]);
    expect(woken).toEqual(new Set());
  });

  it('keeps a woken mention the policy did not deal with for the next run, and announces it there', async () => {
    const { services, announced } = withPolicy(false);
    const woken = new Set<string>();
    expect(await runWakeUp(services, lists(), woken)).toBe(1);
    expect(woken).toEqual(new Set(['slack-7']));

    services.applyNotificationPolicy.mockRejectedValueOnce(new Error('Notification service unavailable'));
    await runBackgroundPoll(services, lists(), () => true, woken);
    expect(woken).toEqual(new Set(['slack-7']));
    announced.length = 0;
    await runBackgroundPoll(services, lists(), () => true, woken);
    expect(announced).toEqual([['slack-7']]);
  });
});
