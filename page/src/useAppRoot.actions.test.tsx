// The root's actions over the real schema: what Undo writes back, what a refused write leaves, and
// when snoozed mentions wake.
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultServices, type AppServices } from './services';
import { createDatabaseGetter } from './store/db';
import { changeMentionStatus, upsertMentions, writeMentionState } from './store/mentions';
import { setPreference } from './store/preferences';
import type { Mention } from './store/types';
import { fakeServices, mentionFixture } from './test/fakeServices';
import { sqliteHost } from './test/sqliteHost';
import { TOAST_MS, useAppRoot, WAKE_CHECK_MS } from './useAppRoot';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  consoleError.mockRestore();
});

const at = (id: string, createdAt: string, fields: Partial<Mention> = {}) =>
  mentionFixture({ id, createdAt, contextTitle: `title of ${id}`, ...fields });

// Three waiting mentions, two of the same time, and two settled ones a search could open.
const stored = [
  at('slack-1', '2024-05-01T12:00:00.000Z'),
  at('slack-2', '2024-05-01T11:00:00.000Z', { draftReply: 'half a reply' }),
  at('slack-3', '2024-05-01T11:00:00.000Z'),
  at('slack-4', '2024-05-01T10:00:00.000Z', { draftReply: 'never sent' }),
  at('slack-5', '2024-05-01T09:00:00.000Z'),
];

async function storeWith(setUp: (db: Awaited<ReturnType<ReturnType<typeof createDatabaseGetter>>>) => Promise<void>) {
  const host = sqliteHost();
  const getDatabase = createDatabaseGetter(host.invoke);
  const db = await getDatabase();
  await upsertMentions(db, stored);
  await setPreference(db, 'userName', 'Ana');
  await setUp(db);
  /** The three fields as stored, NULLs included. */
  const fields = (id: string) =>
    host.sqlite.prepare('SELECT status, snoozed_until, draft_reply FROM mentions WHERE id = ?').get(id);
  const services: AppServices = {
    ...defaultServices,
    getDatabase,
    syncAll: async () => {},
    getConnector: () => undefined,
    pollIntervalMs: 1e9,
    applyNotificationPolicy: async () => true,
  };
  return { host, db, fields, services };
}

async function rootOver(services: AppServices) {
  const hook = renderHook(() => useAppRoot(services));
  await waitFor(() => expect(hook.result.current.loading).toBe(false));
  const root = () => hook.result.current;
  await waitFor(() => expect(root().mentions.length).toBeGreaterThan(0));
  return root;
}

const ids = (list: readonly Mention[]) => list.map(m => m.id);

describe('undo, against the real schema', () => {
  const wake = new Date('2030-01-07T08:00:00.000Z');

  it.each([
    { name: 'Done of a waiting mention with a draft', id: 'slack-2', open: false, act: 'dismiss' },
    { name: 'Snooze of a waiting mention', id: 'slack-3', open: false, act: 'snooze' },
    { name: 'Snooze from the drawer, which moved on', id: 'slack-2', open: true, act: 'snooze' },
    { name: 'Move to Triage of a snoozed mention found elsewhere', id: 'slack-4', open: true, act: 'move' },
    { name: 'Move to Triage of a done one with a wake time left on it', id: 'slack-5', open: true, act: 'move' },
  ] as const)('$name writes back every field and the card returns to its place', async ({ id, open, act: action }) => {
    const { fields, services } = await storeWith(async db => {
      await changeMentionStatus(db, 'slack-4', 'snoozed', '2030-01-01T08:00:00.000Z');
      await writeMentionState(db, 'slack-5', { status: 'done', snoozedUntil: '2029-01-01T08:00:00.000Z', draftReply: 'kept' });
    });
    const root = await rootOver(services);
    // The two of the same time come in the store's order, whichever that is.
    const listBefore = ids(root().mentions);
    expect([...listBefore].sort()).toEqual(['slack-1', 'slack-2', 'slack-3']);
    const before = fields(id);

    const mention = stored.find(m => m.id === id)!;
    if (open) act(() => root().openMention({ ...mention, status: action === 'move' ? 'snoozed' : 'new' }));
    await act(async () => {
      if (action === 'dismiss') await root().dismiss(id);
      else if (action === 'snooze') await root().snooze(id, wake);
      else await root().moveToTriage(id);
    });
    expect(fields(id)).not.toEqual(before);
    expect(root().toast?.undo).toBe(true);

    await act(() => root().undo());

    expect(fields(id)).toEqual(before);
    // Waiting in Triage as before; a mention whose drawer is open stays in the list beside them.
    expect(ids(root().mentions.filter(m => m.status === 'new'))).toEqual(listBefore);
    if (action === 'move') expect(root().selectedMention?.status).toBe(before ? (before as { status: string }).status : null);
    expect(root().toast).toBeNull();
    // The toast is gone, and with it the undo: a second one changes nothing.
    await act(() => root().undo());
    expect(fields(id)).toEqual(before);
  });

  it('undoes only the last action, and nothing once its toast has gone', async () => {
    const { fields, services } = await storeWith(async () => {});
    const root = await rootOver(services);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

    await act(() => root().dismiss('slack-1'));
    await act(() => root().dismiss('slack-3'));
    expect(root().toast?.text).toBe('Dismissed');
    await act(() => root().undo());
    expect(fields('slack-3')).toMatchObject({ status: 'new' });
    expect(fields('slack-1')).toMatchObject({ status: 'done' });

    await act(() => root().dismiss('slack-2'));
    await act(() => vi.advanceTimersByTimeAsync(TOAST_MS));
    expect(root().toast).toBeNull();
    await act(() => root().undo());
    expect(fields('slack-2')).toMatchObject({ status: 'done', draft_reply: 'half a reply' });
  });

  it('keeps the draft typed just before the action in what the undo writes back', async () => {
    const { fields, services } = await storeWith(async () => {});
    const root = await rootOver(services);

    await act(() => root().saveDraft('slack-3', 'typed a moment ago'));
    await act(() => root().dismiss('slack-3'));
    await act(() => root().undo());

    expect(fields('slack-3')).toEqual({ status: 'new', snoozed_until: null, draft_reply: 'typed a moment ago' });
    expect(root().mentions.find(m => m.id === 'slack-3')?.draftReply).toBe('typed a moment ago');
  });
});

describe('a refused write', () => {
  it.each([
    { name: 'Done', run: (root: Root) => root.dismiss('slack-2'), text: 'Could not dismiss: disk I/O error' },
    { name: 'Snooze', run: (root: Root) => root.snooze('slack-2', new Date('2030-01-01T08:00:00Z')), text: 'Could not snooze: disk I/O error' },
  ])('of $name puts the card back in its place, says so, and loses nothing', async ({ run, text }) => {
    const { fields, services } = await storeWith(async () => {});
    const refusing: AppServices = {
      ...services,
      changeMentionStatus: async () => {
        throw 'disk I/O error';
      },
    };
    const root = await rootOver(refusing);
    const listBefore = ids(root().mentions);

    await act(() => run(root()));

    expect(ids(root().mentions)).toEqual(listBefore);
    expect(root().mentions.find(m => m.id === 'slack-2')?.draftReply).toBe('half a reply');
    expect(root().toast).toMatchObject({ text, undo: false, failed: true });
    expect(fields('slack-2')).toEqual({ status: 'new', snoozed_until: null, draft_reply: 'half a reply' });
  });

  it('of an undo takes the card out again and says the undo failed', async () => {
    const { fields, services } = await storeWith(async () => {});
    const refusing: AppServices = {
      ...services,
      writeMentionState: async () => {
        throw 'database is locked';
      },
    };
    const root = await rootOver(refusing);
    const listBefore = ids(root().mentions);

    await act(() => root().dismiss('slack-1'));
    await act(() => root().undo());

    expect(ids(root().mentions)).toEqual(listBefore.filter(id => id !== 'slack-1'));
    expect(root().toast).toMatchObject({ text: 'Could not undo: database is locked', failed: true });
    expect(fields('slack-1')).toMatchObject({ status: 'done' });
  });
});

type Root = ReturnType<typeof useAppRoot>;

describe('waking snoozed mentions', () => {
  const T0 = Date.parse('2024-03-01T12:00:00.000Z');

  /** Fake services on a clock the test moves; the timers are Vitest's. */
  function clocked(snoozedFor: number, pollIntervalMs = 1e9) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    let clock = T0;
    const sleeper = mentionFixture({
      id: 'slack-9',
      status: 'snoozed',
      snoozedUntil: new Date(T0 + snoozedFor).toISOString(),
      createdAt: '2024-02-01T08:00:00.000Z',
    });
    const fake = fakeServices({ preferences: { userName: 'Ana' }, mentions: [mentionFixture(), sleeper] });
    const services = { ...fake.services, now: () => new Date(clock), pollIntervalMs };
    fake.services.applyNotificationPolicy.mockResolvedValue(true);
    const hook = renderHook(() => useAppRoot(services));
    const root = () => hook.result.current;
    const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
    /** The wall clock and the timers move on together. */
    const pass = async (ms: number) => {
      clock += ms;
      await act(() => vi.advanceTimersByTimeAsync(ms));
    };
    /** The wall clock moves on while the timers sleep, as over a suspend. */
    const suspend = (ms: number) => {
      clock += ms;
    };
    const awake = () => root().mentions.find(m => m.id === 'slack-9')?.status === 'new';
    return { ...fake, services, root, settle, pass, suspend, awake };
  }

  it('at start-up, before the first list is read', async () => {
    const { services, root, settle } = clocked(-1);
    await settle();
    expect(root().loading).toBe(false);
    expect(root().mentions.find(m => m.id === 'slack-9')?.status).toBe('new');
    const [firstList] = services.listMentions.mock.invocationCallOrder;
    expect(services.wakeMentions.mock.invocationCallOrder[0]).toBeLessThan(firstList);
  });

  it('by the timer at the wake time, and announces it as an arrival', async () => {
    const { services, settle, pass, awake } = clocked(150_000);
    await settle();
    await pass(WAKE_CHECK_MS);
    await pass(WAKE_CHECK_MS);
    expect(awake()).toBe(false);
    await pass(29_000);
    expect(awake()).toBe(false);
    await pass(1_000);
    expect(awake()).toBe(true);
    const [[input]] = services.applyNotificationPolicy.mock.calls;
    expect(input.woken).toEqual(new Set(['slack-9']));
    expect(input.snapshot.has('slack-9')).toBe(true);
  });

  it.each([
    { name: 'the window is focused', wakeUp: () => window.dispatchEvent(new Event('focus')) },
    { name: 'the page is shown again', wakeUp: () => document.dispatchEvent(new Event('visibilitychange')) },
  ])('after a suspend the timer slept through, as soon as $name', async ({ wakeUp }) => {
    const { settle, suspend, awake } = clocked(150_000);
    await settle();
    suspend(10 * 60_000);
    await act(async () => wakeUp());
    await settle();
    expect(awake()).toBe(true);
  });

  it('after a suspend, at the latest one check interval on, even with no event', async () => {
    const { settle, suspend, pass, awake } = clocked(3 * 60 * 60_000);
    await settle();
    suspend(4 * 60 * 60_000);
    await pass(WAKE_CHECK_MS);
    expect(awake()).toBe(true);
  });

  it('by the poll, before its snapshot, and counts as arrived there', async () => {
    const { services, settle, suspend, awake } = clocked(150_000, 1_000);
    await settle();
    suspend(200_000);
    // The poll runs before any timer or event has looked again.
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(awake()).toBe(true);
    expect(services.syncAll).toHaveBeenCalledTimes(2);
    // Woken before the snapshot, so the snapshot holds it, and announced as arrived all the same.
    const [[input]] = services.applyNotificationPolicy.mock.calls;
    expect(input.snapshot.has('slack-9')).toBe(true);
    expect(input.woken).toEqual(new Set(['slack-9']));
  });

  it('re-arms for a mention snoozed now, and a snooze undone does not wake it', async () => {
    const { root, settle, pass, awake } = clocked(10 * 60 * 60_000);
    await settle();
    await act(() => root().snooze('slack-1', new Date(T0 + 90_000)));
    await pass(WAKE_CHECK_MS);
    await pass(30_000);
    expect(root().mentions.find(m => m.id === 'slack-1')?.status).toBe('new');
    expect(awake()).toBe(false);
  });
});

describe('the toast', () => {
  it('stands 8 s, one at a time, and stays while the pointer or focus is on it', async () => {
    const fake = fakeServices({
      preferences: { userName: 'Ana' },
      mentions: [mentionFixture({ id: 'slack-1' }), mentionFixture({ id: 'slack-2' })],
    });
    const hook = renderHook(() => useAppRoot(fake.services));
    await waitFor(() => expect(hook.result.current.mentions).toHaveLength(2));
    const root = () => hook.result.current;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

    await act(() => root().dismiss('slack-1'));
    const first = root().toast!;
    await act(() => root().snooze('slack-2', new Date('2024-03-01T15:00:00.000Z')));
    expect(root().toast!.key).not.toBe(first.key);
    expect(root().toast!.text).toMatch(/^Snoozed until /);
    // The undo now belongs to the snooze alone.
    await act(() => root().undo());
    expect(fake.state.mentions.map(m => m.status)).toEqual(['done', 'new']);

    await act(() => root().dismiss('slack-2'));
    act(() => root().holdToast(true));
    await act(() => vi.advanceTimersByTimeAsync(3 * TOAST_MS));
    expect(root().toast?.text).toBe('Dismissed');
    act(() => root().holdToast(false));
    await act(() => vi.advanceTimersByTimeAsync(TOAST_MS - 1));
    expect(root().toast?.text).toBe('Dismissed');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(root().toast).toBeNull();
  });
});
