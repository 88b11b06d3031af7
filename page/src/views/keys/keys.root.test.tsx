// The keys as the root mounts them: Triage worked through with key presses only, against fake
// services holding the store.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from '../../App';
import { fakeServices, mentionFixture } from '../../test/fakeServices';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

const press = async (key: string, mods: { ctrlKey?: boolean } = {}) => {
  await act(async () => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key, ...mods });
  });
};
const focusedId = () => (document.activeElement as HTMLElement | null)?.dataset.mentionId ?? null;
const cards = () => screen.queryAllByTestId('mention-card').map(c => c.dataset.mentionId);
const statusOf = (fake: ReturnType<typeof fakeServices>, id: string) => fake.state.mentions.find(m => m.id === id)?.status;

// Newest first in the store; Triage shows Overdue (o1) before Today (t1, t2).
const list = [
  mentionFixture({ id: 't1', contextTitle: '#one', urgencyBucket: 'today', createdAt: '2024-03-01T10:03:00.000Z' }),
  mentionFixture({ id: 'o1', contextTitle: '#two', urgencyBucket: 'overdue', createdAt: '2024-03-01T10:02:00.000Z' }),
  mentionFixture({ id: 't2', contextTitle: '#three', urgencyBucket: 'today', createdAt: '2024-03-01T10:01:00.000Z' }),
];

async function start() {
  const sendReply = vi.fn(async () => {});
  const fake = fakeServices({
    preferences: { userName: 'Ana' },
    mentions: list.map(m => ({ ...m })),
    connectors: { slack: { name: 'Slack', sendReply } },
  });
  render(<AppRoot services={fake.services} />);
  await screen.findByText('#one');
  return { fake, sendReply };
}

describe('Triage from the keyboard, through the root', () => {
  it('j, e, z: Done from a card moves the focus on at once, and undo brings the mention back', async () => {
    const { fake } = await start();
    await press('j');
    expect(focusedId()).toBe('o1');
    await press('e');
    expect(cards()).toEqual(['t1', 't2']);
    expect(focusedId()).toBe('t1');
    await waitFor(() => expect(statusOf(fake, 'o1')).toBe('done'));
    expect(screen.getByTestId('toast-text').textContent).toBe('Dismissed');

    await press('z');
    await waitFor(() => expect(statusOf(fake, 'o1')).toBe('new'));
    expect(cards()).toEqual(['o1', 't1', 't2']);
  });

  it('s then 1 snoozes the focused card from its drawer, which goes on to the next mention', async () => {
    const { fake } = await start();
    await press('j');
    await press('j');
    expect(focusedId()).toBe('t1');
    await press('s');
    expect(screen.getByTestId('mention-drawer').dataset.mentionId).toBe('t1');
    expect(screen.getByTestId('snooze-menu')).toBeTruthy();
    // The digit belongs to the menu: the page's own keys leave it alone.
    await press('1');
    await waitFor(() => expect(statusOf(fake, 't1')).toBe('snoozed'));
    expect(fake.state.mentions.find(m => m.id === 't1')?.snoozedUntil).toEqual(expect.any(String));
    expect(screen.getByTestId('mention-drawer').dataset.mentionId).toBe('t2');
  });

  it('r opens the reply box focused; typing there is no key of the page; Ctrl+Enter sends', async () => {
    const { fake, sendReply } = await start();
    await press('j');
    await press('r');
    const box = screen.getByTestId('drawer-reply') as HTMLTextAreaElement;
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: 'on it' } });
    for (const key of ['e', 'j', 'z', 's']) await press(key);
    expect(statusOf(fake, 'o1')).toBe('new');
    expect(screen.queryByTestId('snooze-menu')).toBeNull();

    await press('Enter', { ctrlKey: true });
    await waitFor(() => expect(statusOf(fake, 'o1')).toBe('done'));
    expect(sendReply).toHaveBeenCalledExactlyOnceWith(expect.objectContaining({ id: 'o1' }), 'on it');
    expect(cards()).toEqual(['t1', 't2']);
  });

  it('e in the open drawer dismisses its mention and opens the next; Esc closes; g m goes to the Map', async () => {
    const { fake } = await start();
    await press('j');
    await press('o');
    expect(screen.getByTestId('mention-drawer').dataset.mentionId).toBe('o1');
    // The focus is in the reply box: Tab to a button first, as a person would.
    act(() => screen.getByTestId('drawer-send').focus());
    await press('e');
    await waitFor(() => expect(statusOf(fake, 'o1')).toBe('done'));
    expect(screen.getByTestId('mention-drawer').dataset.mentionId).toBe('t1');

    await press('Escape');
    expect(screen.queryByTestId('mention-drawer')).toBeNull();
    await press('g');
    await press('m');
    expect(screen.getByTestId('map-view')).toBeTruthy();
    await press('?');
    expect(screen.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeTruthy();
  });
});
