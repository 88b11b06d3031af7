import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Preferences } from './store/types';
import { deferred, fakeServices, mentionFixture, type FakeConnector } from './test/fakeServices';
import { beginStartupReads } from './sync/poll';
import { useAppRoot } from './useAppRoot';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

const slackMention = mentionFixture({ id: 'slack-1', connectorId: 'slack' });
const jiraMention = mentionFixture({ id: 'jira-1', connectorId: 'jira', source: 'jira' });
const notesMention = mentionFixture({ id: 'notes-1', connectorId: 'notes', source: 'notes' });

async function started(connectors: Record<string, FakeConnector> = {}) {
  const fake = fakeServices({
    preferences: { userName: 'Ana' },
    mentions: [slackMention, jiraMention, notesMention],
    connectors,
  });
  const hook = renderHook(() => useAppRoot(fake.services));
  await waitFor(() => expect(hook.result.current.loading).toBe(false));
  await waitFor(() => expect(hook.result.current.mentions).toHaveLength(3));
  return { ...fake, hook, root: () => hook.result.current };
}

const statusOf = (mentions: { id: string; status: string }[], id: string) => mentions.find(m => m.id === id)?.status;

const wakeAt = new Date('2024-03-02T08:00:00.000Z');

describe('status changes', () => {
  it.each([
    { action: 'snooze', status: 'snoozed', snoozedUntil: wakeAt.toISOString() },
    { action: 'dismiss', status: 'done', snoozedUntil: undefined },
  ] as const)('$action writes $status at once and the mention leaves the list', async ({ action, status, snoozedUntil }) => {
    const { services, db, root } = await started();
    const connectionReads = services.listConnections.mock.calls.length;

    await act(() => (action === 'snooze' ? root().snooze('slack-1', wakeAt) : root().dismiss('slack-1')));

    expect(services.changeMentionStatus).toHaveBeenCalledWith(db, 'slack-1', status, snoozedUntil);
    expect(root().mentions.map(m => m.id)).toEqual(['jira-1', 'notes-1']);
    expect(services.listConnections.mock.calls.length).toBe(connectionReads);
  });

  it('from the drawer, opens the next mention in the order Triage shows, and closes after the last', async () => {
    const order = [
      mentionFixture({ id: 'a', urgencyBucket: 'today', createdAt: '2024-03-01T11:00:00.000Z' }),
      mentionFixture({ id: 'b', urgencyBucket: 'overdue', createdAt: '2024-03-01T10:00:00.000Z' }),
      mentionFixture({ id: 'c', urgencyBucket: 'today', createdAt: '2024-03-01T09:00:00.000Z' }),
    ];
    const fake = fakeServices({ preferences: { userName: 'Ana' }, mentions: order });
    const hook = renderHook(() => useAppRoot(fake.services));
    await waitFor(() => expect(hook.result.current.mentions).toHaveLength(3));
    const root = () => hook.result.current;

    // Triage shows Overdue first: b, then a and c under Today.
    act(() => root().openMention(order[1]));
    await act(() => root().dismiss('b'));
    expect(root().selectedMention?.id).toBe('a');
    await act(() => root().snooze('a', wakeAt));
    expect(root().selectedMention?.id).toBe('c');
    await act(() => root().dismiss('c'));
    expect(root().selectedMention).toBeNull();
  });

  it('does not open anything when the mention was not the one in the drawer', async () => {
    const { root } = await started();
    await act(() => root().dismiss('slack-1'));
    expect(root().selectedMention).toBeNull();
  });

  it('puts the mention back in its place and says so in the toast when the write fails', async () => {
    const { services, root } = await started();
    services.changeMentionStatus.mockRejectedValueOnce('database is locked');

    await act(() => root().dismiss('jira-1'));

    expect(root().mentions.map(m => m.id)).toEqual(['slack-1', 'jira-1', 'notes-1']);
    expect(statusOf(root().mentions, 'jira-1')).toBe('new');
    expect(root().toast).toMatchObject({ text: 'Could not dismiss: database is locked', undo: false, failed: true });
  });

  it('a list read while the write is under way does not bring the mention back, nor take an undone one away', async () => {
    const { services, state, root } = await started();
    const write = deferred<void>();
    services.changeMentionStatus.mockImplementationOnce(async (_db, id, status) => {
      await write.promise;
      state.mentions = state.mentions.map(m => (m.id === id ? { ...m, status } : m));
    });
    let dismissing!: Promise<void>;
    act(() => {
      dismissing = root().dismiss('slack-1');
    });
    // The store still says new: a sync's re-read answers before the write lands.
    await act(() => root().reloadFromStore());
    expect(root().mentions.map(m => m.id)).toEqual(['jira-1', 'notes-1']);
    write.resolve();
    await act(() => dismissing);

    const undoWrite = deferred<void>();
    services.writeMentionState.mockImplementationOnce(() => undoWrite.promise);
    let undoing!: Promise<void>;
    act(() => {
      undoing = root().undo();
    });
    state.mentions = state.mentions.filter(m => m.id !== 'slack-1');
    await act(() => root().reloadFromStore());
    expect(root().mentions.map(m => m.id)).toEqual(['slack-1', 'jira-1', 'notes-1']);
    undoWrite.resolve();
    await act(() => undoing);
  });

  it('drops the selection when the mention leaves the list, and on any sidebar choice', async () => {
    const { root, state } = await started();
    act(() => root().openMention(slackMention));
    state.mentions = [jiraMention];
    await act(() => root().reloadFromStore());
    expect(root().selectedMention).toBeNull();

    act(() => root().openMention(jiraMention));
    act(() => root().selectView('map'));
    expect(root().selectedMention).toBeNull();
  });
});

describe('re-reading the store', () => {
  it('reads the whole list again once another instance on the same file has written it', async () => {
    const { services, state, root } = await started();
    await waitFor(() => expect(services.listConnections).toHaveBeenCalledTimes(2));
    const reads = services.listMentions.mock.calls.length;

    // The other instance dismisses one mention: only the store's version shows it.
    state.mentions = state.mentions.map(m => (m.id === 'jira-1' ? { ...m, status: 'done' as const } : m)).filter(m => m.status === 'new');
    state.version += 1;
    act(() => root().selectView('map'));
    await waitFor(() => expect(root().mentions.map(m => m.id)).not.toContain('jira-1'));
    expect(services.listMentions).toHaveBeenCalledTimes(reads + 1);

    // Its sync writes a mention this page's sync does not name: not merged, read whole.
    const arrived = mentionFixture({ id: 'slack-9', createdAt: '2024-03-01T10:30:00.000Z' });
    services.syncAll.mockImplementationOnce(async () => {
      state.mentions = [...state.mentions, arrived];
      state.version += 1;
      return { sent: ['slack-1'], stored: Promise.resolve(state.mentions.filter(m => m.id === 'slack-1')) };
    });
    act(() => root().selectView('triage'));
    await waitFor(() => expect(root().mentions.map(m => m.id)).toContain('slack-9'));
    expect(services.listMentions).toHaveBeenCalledTimes(reads + 2);

    // Nothing written elsewhere since: the next choice reads no list.
    act(() => root().selectView('map'));
    await waitFor(() => expect(services.listConnections.mock.calls.length).toBeGreaterThanOrEqual(6));
    await act(() => new Promise<void>(resolve => setTimeout(resolve, 5)));
    expect(services.listMentions).toHaveBeenCalledTimes(reads + 2);
  });

  it('choosing a view reads the connections, not a list it holds current, and a sync reads back only what it wrote', async () => {
    const { services, state, root } = await started();
    await waitFor(() => expect(services.listConnections).toHaveBeenCalledTimes(2));
    const reads = services.listMentions.mock.calls.length;
    const arrived = mentionFixture({ id: 'slack-9', createdAt: '2024-03-01T10:30:00.000Z' });
    services.syncAll.mockImplementationOnce(async db => {
      state.mentions = [...state.mentions, arrived];
      return { sent: ['slack-1', 'slack-9'], stored: services.readMentions(db, ['slack-1', 'slack-9']) };
    });

    act(() => root().selectView('map'));
    act(() => root().selectView('triage'));
    await waitFor(() => expect(root().mentions.map(m => m.id)).toContain('slack-9'));

    expect(services.listMentions).toHaveBeenCalledTimes(reads);
    expect(services.readMentions).toHaveBeenCalledWith(expect.anything(), ['slack-1', 'slack-9']);
    expect(services.listConnections).toHaveBeenCalledTimes(5);
    // In its place by time among the held ones, which stay the same objects.
    expect(root().mentions.map(m => m.id)).toEqual(['slack-9', 'slack-1', 'jira-1', 'notes-1']);
  });

  it.each([
    { fault: 'the reads at start-up failed', failStartup: true, failMerge: false },
    { fault: 'reading back what a sync wrote failed', failStartup: false, failMerge: true },
  ])('reads the whole list at the next choice when $fault', async ({ failStartup, failMerge }) => {
    const fake = fakeServices({ preferences: { userName: 'Ana' }, mentions: [slackMention, jiraMention] });
    const { services } = fake;
    // The first read, and the start-up sync's, which reads the whole list after a failed first one.
    if (failStartup) services.listMentions.mockRejectedValueOnce('database is locked').mockRejectedValueOnce('database is locked');
    services.syncAll.mockImplementation(async db => ({ sent: ['slack-1'], stored: services.readMentions(db, ['slack-1']) }));
    if (failMerge) services.readMentions.mockRejectedValueOnce('database is locked');
    const hook = renderHook(() => useAppRoot(services));
    const root = () => hook.result.current;
    await waitFor(() => expect(root().loading).toBe(false));
    // The start-up sync's read (a whole list when the first one failed, else the rows by id)
    // fails as well.
    await waitFor(() => expect(consoleError).toHaveBeenCalledWith('Background sync failed on startup:', 'database is locked'));
    const reads = services.listMentions.mock.calls.length;

    act(() => root().selectView('map'));
    await waitFor(() => expect(services.listMentions).toHaveBeenCalledTimes(reads + 1));
    await waitFor(() => expect(root().mentions).toHaveLength(2));
    act(() => root().selectView('map'));
    await act(() => new Promise<void>(resolve => setTimeout(resolve, 5)));
    expect(services.listMentions).toHaveBeenCalledTimes(reads + 1);
  });

  it('keeps the mention list it holds when choosing Triage finds the store unchanged', async () => {
    const { services, state, root } = await started();
    const held = root().mentions;
    const reads = services.listMentions.mock.calls.length;
    // The store hands back new objects on every read, equal to the ones held.
    state.mentions = state.mentions.map(m => ({ ...m }));

    await act(async () => root().selectView('triage'));
    // The list is current: the choice reads none, the sync (which does not say what it wrote) one.
    await waitFor(() => expect(services.listMentions.mock.calls.length).toBe(reads + 1));
    await act(() => new Promise<void>(resolve => setTimeout(resolve, 5)));

    expect(root().mentions).toBe(held);
  });

  it('choosing Triage re-reads after its sync only once its own read is in, however soon the sync is over', async () => {
    const { services, root } = await started();
    // The start-up sync's re-read is over.
    await waitFor(() => expect(services.listConnections).toHaveBeenCalledTimes(2));
    const reads = services.listMentions.mock.calls.length;
    // A store that the root cannot show as current: the choice's read is the whole list.
    services.readMentions.mockRejectedValueOnce('database is locked');
    services.syncAll.mockImplementationOnce(async db => ({ sent: ['slack-1'], stored: services.readMentions(db, ['slack-1']) }));
    act(() => root().selectView('triage'));
    await waitFor(() => expect(consoleError).toHaveBeenCalledWith('Sync failed:', 'database is locked'));
    const held = deferred<void>();
    services.listMentions.mockImplementationOnce(async () => {
      await held.promise;
      return [slackMention];
    });

    act(() => root().selectView('triage'));
    await waitFor(() => expect(services.syncAll).toHaveBeenCalledTimes(3));
    await act(() => new Promise<void>(resolve => setTimeout(resolve, 5)));
    expect(services.listMentions).toHaveBeenCalledTimes(reads + 1);

    await act(async () => held.resolve());
    await waitFor(() => expect(services.listMentions).toHaveBeenCalledTimes(reads + 2));
    await waitFor(() => expect(root().mentions).toHaveLength(3));
  });

  it('takes the changed mention and keeps the objects of the others', async () => {
    const { state, root } = await started();
    const [slack, jira, notes] = root().mentions;
    state.mentions = state.mentions.map(m => (m.id === 'jira-1' ? { ...m, snippet: 'edited' } : { ...m }));

    await act(() => root().reloadFromStore());

    const [slackAfter, jiraAfter, notesAfter] = root().mentions;
    expect(slackAfter).toBe(slack);
    expect(notesAfter).toBe(notes);
    expect(jiraAfter).not.toBe(jira);
    expect(jiraAfter.snippet).toBe('edited');
  });
});

describe('sending a reply', () => {
  it('posts the text exactly as edited, then marks the mention done', async () => {
    const sendReply = vi.fn(async () => {});
    const { root } = await started({ slack: { name: 'Slack', sendReply } });
    act(() => root().openMention(slackMention));

    await act(() => root().sendReply(slackMention, '  Thanks!\n'));

    expect(sendReply).toHaveBeenCalledWith(slackMention, '  Thanks!\n');
    expect(root().mentions.map(m => m.id)).not.toContain('slack-1');
    expect(root().selectedMention).toBeNull();
    // Sent is sent: the toast says so and offers no undo.
    expect(root().toast).toMatchObject({ text: 'Reply sent', undo: false });
  });

  it.each([
    { name: 'a connector without a reply operation', mention: jiraMention },
    { name: 'an unregistered connector', mention: notesMention },
  ])('only marks done, with no draft left, for $name', async ({ mention }) => {
    const { root, services, db } = await started({ jira: { name: 'Jira' } });
    await act(() => root().sendReply(mention, 'ok'));
    expect(services.writeMentionState).toHaveBeenCalledWith(db, mention.id, { status: 'done' });
  });

  it('passes a failed post on and keeps the mention as it was', async () => {
    const sendReply = vi.fn(async () => {
      throw new Error('Slack is not connected');
    });
    const { root, services } = await started({ slack: { name: 'Slack', sendReply } });
    act(() => root().openMention(slackMention));

    await act(() => expect(root().sendReply(slackMention, 'hi')).rejects.toThrow('Slack is not connected'));

    expect(services.writeMentionState).not.toHaveBeenCalled();
    expect(root().selectedMention?.id).toBe('slack-1');
  });
});

describe('start-up', () => {
  it('reads the store, ends loading, then syncs and reads the lists again', async () => {
    const fake = fakeServices({ preferences: { userName: 'Ana' } });
    const order: string[] = [];
    fake.services.loadPreferences.mockImplementation(async () => {
      order.push('loadPreferences');
      return { ...fake.state.preferences };
    });
    fake.services.listMentions.mockImplementation(async () => (order.push('listMentions'), []));
    fake.services.listConnections.mockImplementation(async () => (order.push('listConnections'), []));
    const sync = deferred<void>();
    fake.services.syncAll.mockImplementation(() => (order.push('syncAll'), sync.promise));

    const hook = renderHook(() => useAppRoot(fake.services));
    await waitFor(() => expect(order).toContain('syncAll'));
    expect(hook.result.current.loading).toBe(false);
    expect(hook.result.current.preferences.userName).toBe('Ana');

    sync.resolve();
    await waitFor(() => expect(order).toHaveLength(6));
    // The first reads go out together, in no set order; the sync comes after all of them.
    expect(order.slice(0, 3).sort()).toEqual(['listConnections', 'listMentions', 'loadPreferences']);
    expect(order.slice(3)).toEqual(['syncAll', 'listMentions', 'listConnections']);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('takes the reads begun before it was drawn instead of reading again', async () => {
    const fake = fakeServices({ preferences: { userName: 'Ana' }, mentions: [slackMention] });
    const ahead = beginStartupReads(fake.services);
    const handed = vi.fn(() => ahead);
    const services = { ...fake.services, startupReads: handed };
    const hook = renderHook(() => useAppRoot(services));

    await waitFor(() => expect(fake.services.syncAll).toHaveBeenCalled());
    expect(handed).toHaveBeenCalledTimes(1);
    expect(hook.result.current.mentions.map(m => m.id)).toEqual(['slack-1']);
    expect(hook.result.current.preferences.userName).toBe('Ana');
    // Each of the first reads once, the ones begun ahead; the sync's own re-read comes later.
    expect(fake.services.loadPreferences).toHaveBeenCalledTimes(1);
    expect(fake.services.wakeMentions).toHaveBeenCalledTimes(1);
  });

  it('still syncs after a failed read, and logs each phase under its own text', async () => {
    const fake = fakeServices();
    fake.services.loadPreferences.mockRejectedValueOnce('no such table: preferences');
    fake.services.syncAll.mockRejectedValueOnce(new Error('offline'));
    const hook = renderHook(() => useAppRoot(fake.services));

    await waitFor(() => expect(consoleError).toHaveBeenCalledTimes(2));
    expect(consoleError.mock.calls).toEqual([
      ['Failed to load local data on startup:', 'no such table: preferences'],
      ['Background sync failed on startup:', new Error('offline')],
    ]);
    expect(hook.result.current.loading).toBe(false);
  });

  it('drops the start-up results when the root is unmounted meanwhile', async () => {
    const fake = fakeServices({ mentions: [slackMention] });
    const read = deferred<Preferences>();
    fake.services.loadPreferences.mockReturnValueOnce(read.promise);
    const hook = renderHook(() => useAppRoot(fake.services));
    hook.unmount();

    read.resolve({ ...fake.state.preferences, userName: 'Ana' });
    await waitFor(() => expect(fake.services.syncAll).toHaveBeenCalled());
    await new Promise(resolve => setTimeout(resolve, 0));
    // Phase one's own read ran, but the sync's re-read is skipped.
    expect(fake.services.listMentions).toHaveBeenCalledTimes(1);
    expect(hook.result.current.loading).toBe(true);
  });
});

describe('the background poll', () => {
  beforeEach(() => {
    // Only the interval is faked; the start-up chain keeps real timers.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  });
  afterEach(() => vi.useRealTimers());
  // Testing Library's waitFor polls on an interval, which is faked here; the fakes answer at once,
  // so letting a few real macrotasks pass settles every chain.
  const settle = () => act(() => new Promise<void>(resolve => setTimeout(resolve, 5)));

  it('runs one interval after mount, repeats, and stops at unmount', async () => {
    const fake = fakeServices({ preferences: { userName: 'Ana' }, mentions: [slackMention] });
    const setIntervalSpy = vi.spyOn(globalThis, 'setInterval');
    const clearIntervalSpy = vi.spyOn(globalThis, 'clearInterval');
    // The poll's timers, apart from the one jsdom runs its animation frames on.
    const pollTimers = () => setIntervalSpy.mock.results.filter((_, i) => setIntervalSpy.mock.calls[i][1] === 300000);
    const hook = renderHook(() => useAppRoot(fake.services));
    await settle();
    expect(fake.services.syncAll).toHaveBeenCalledTimes(1);
    expect(setIntervalSpy).toHaveBeenCalledWith(expect.any(Function), 300000);
    expect(pollTimers()).toHaveLength(1);

    await act(() => vi.advanceTimersByTimeAsync(299999));
    expect(fake.services.applyNotificationPolicy).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    await settle();
    expect(fake.services.applyNotificationPolicy).toHaveBeenCalledTimes(1);
    expect(fake.services.syncAll).toHaveBeenCalledTimes(2);
    expect(fake.services.applyNotificationPolicy.mock.calls[0][0].snapshot).toEqual(new Set(['slack-1']));

    // Views re-rendering do not make a second timer.
    act(() => hook.result.current.selectView('settings'));
    await act(() => vi.advanceTimersByTimeAsync(300000));
    await settle();
    expect(fake.services.applyNotificationPolicy).toHaveBeenCalledTimes(2);
    expect(pollTimers()).toHaveLength(1);

    const timer = pollTimers()[0].value;
    hook.unmount();
    expect(clearIntervalSpy).toHaveBeenCalledWith(timer);
    await vi.advanceTimersByTimeAsync(900000);
    expect(fake.services.syncAll).toHaveBeenCalledTimes(3);
    expect(fake.services.applyNotificationPolicy).toHaveBeenCalledTimes(2);
  });

  it('puts the lists of each poll in place', async () => {
    const fake = fakeServices({ preferences: { userName: 'Ana' } });
    const hook = renderHook(() => useAppRoot(fake.services));
    await settle();
    expect(hook.result.current.loading).toBe(false);

    fake.state.mentions = [jiraMention];
    await act(() => vi.advanceTimersByTimeAsync(300000));
    await settle();
    expect(hook.result.current.mentions).toEqual([jiraMention]);
  });
});
