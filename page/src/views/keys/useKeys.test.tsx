import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Mention } from '../../store/types';
import { mentionFixture } from '../../test/fakeServices';
import { TriageView } from '../triage/TriageView';
import { GO_WAIT_MS, useKeys, type KeyActions, type KeyState } from './useKeys';

afterEach(cleanup);

const now = new Date('2024-06-15T12:00:00.000Z');

const fakeActions = () => ({
  openMention: vi.fn<KeyActions['openMention']>(),
  dismiss: vi.fn<KeyActions['dismiss']>(),
  openSnoozeMenu: vi.fn<KeyActions['openSnoozeMenu']>(),
  undo: vi.fn<KeyActions['undo']>(),
  openUrl: vi.fn<KeyActions['openUrl']>(),
  selectView: vi.fn<KeyActions['selectView']>(),
  openSearch: vi.fn<KeyActions['openSearch']>(),
});

/** The keys with a Triage list, and a drawer stand-in holding a reply box while a mention is open. */
function Harness({ mentions, actions, state }: { mentions: Mention[]; actions: KeyActions; state: KeyState }) {
  const keys = useKeys(actions, state);
  return (
    <>
      <button type="button">Sidebar item</button>
      {state.activeView === 'triage' && (
        <TriageView mentions={mentions} onSelect={actions.openMention} userName="Ana" now={now} navigator={keys.triage} />
      )}
      {state.drawerMention && (
        <div role="dialog">
          <textarea data-testid="reply" />
          <button type="button">Send reply</button>
        </div>
      )}
      {keys.sheet}
    </>
  );
}

const closed: KeyState = { activeView: 'triage', drawerMention: null, menuOpen: false };

function setup(mentions: Mention[], state: Partial<KeyState> = {}) {
  const actions = fakeActions();
  const full = { ...closed, ...state };
  const result = render(<Harness mentions={mentions} actions={actions} state={full} />);
  const rerender = (next: Partial<KeyState>, list = mentions) =>
    result.rerender(<Harness mentions={list} actions={actions} state={{ ...full, ...next }} />);
  return { actions, rerender };
}

/** A key pressed wherever the focus is, as the window sees it. */
const press = (key: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key, ...mods });
const focusedId = () => (document.activeElement as HTMLElement | null)?.dataset.mentionId ?? null;
const card = (id: string) => document.querySelector<HTMLElement>(`[data-mention-id="${id}"]`);

// Two sections: Overdue o0–o1, Today t0–t2, in reading order.
const twoSections = [
  mentionFixture({ id: 't0', urgencyBucket: 'today' }),
  mentionFixture({ id: 'o0', urgencyBucket: 'overdue' }),
  mentionFixture({ id: 't1', urgencyBucket: 'today' }),
  mentionFixture({ id: 'o1', urgencyBucket: 'overdue' }),
  mentionFixture({ id: 't2', urgencyBucket: 'today' }),
];

describe('moving between cards', () => {
  it.each([
    { keys: ['j'], from: null, to: 'o0' },
    { keys: ['k'], from: null, to: 'o0' },
    { keys: ['ArrowDown'], from: null, to: 'o0' },
    { keys: ['j', 'j'], from: null, to: 'o1' },
    { keys: ['j'], from: 'o1', to: 't0' },
    { keys: ['ArrowDown', 'ArrowDown'], from: 'o0', to: 't0' },
    { keys: ['k'], from: 't0', to: 'o1' },
    { keys: ['ArrowUp'], from: 't0', to: 'o1' },
    { keys: ['k'], from: 'o0', to: 'o0' },
    { keys: ['j'], from: 't2', to: 't2' },
    { keys: ['j', 'j', 'k'], from: 'o0', to: 'o1' },
  ])('$keys from $from lands on $to, across sections', ({ keys, from, to }) => {
    setup(twoSections);
    if (from) act(() => card(from)!.focus());
    for (const key of keys) press(key);
    expect(focusedId()).toBe(to);
  });

  it('starts from the first card when the focus is on a sidebar button', () => {
    setup(twoSections);
    act(() => screen.getByRole('button', { name: 'Sidebar item' }).focus());
    press('j');
    expect(focusedId()).toBe('o0');
  });

  it('leaves the cards alone while a text field has the focus, and behind an open drawer', () => {
    const { rerender } = setup(twoSections);
    act(() => card('o0')!.focus());
    rerender({ drawerMention: twoSections[1] });
    act(() => screen.getByTestId('reply').focus());
    press('j');
    expect(document.activeElement).toBe(screen.getByTestId('reply'));
    act(() => screen.getByRole('button', { name: 'Send reply' }).focus());
    press('j');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Send reply' }));
  });

  it('does nothing on Map or Settings', () => {
    setup(twoSections, { activeView: 'map' });
    press('j');
    expect(document.activeElement).toBe(document.body);
  });

  it('keeps a single tab stop in the list, on the card last focused', () => {
    setup(twoSections);
    const stops = () => [...document.querySelectorAll<HTMLElement>('[data-mention-id]')].filter(c => c.tabIndex === 0);
    expect(stops().map(c => c.dataset.mentionId)).toEqual(['o0']);
    press('j');
    press('j');
    press('j');
    expect(stops().map(c => c.dataset.mentionId)).toEqual(['t0']);
    act(() => screen.getByRole('button', { name: 'Sidebar item' }).focus());
    expect(stops().map(c => c.dataset.mentionId)).toEqual(['t0']);
  });
});

describe('a card beyond the ones drawn', () => {
  // In this document the viewport is 768 high: the list draws the cards down to two screens,
  // about twenty of a hundred. Its one section's cards start 39 below the list's top, 74 apart.
  const hundred = Array.from({ length: 100 }, (_, i) => mentionFixture({ id: `c${i}`, urgencyBucket: 'today' }));
  const VIEW = 768;
  const scroller = () => screen.getByTestId('triage-view');
  const topInView = (card: HTMLElement) => 39 + parseFloat(card.style.top) - scroller().scrollTop;
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const [top, height] = this.dataset.testid === 'triage-view' ? [0, VIEW] : this.dataset.mentionId ? [topInView(this), 64] : [0, 0];
      return { top, bottom: top + height, height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) };
    });
  });
  afterEach(() => vi.restoreAllMocks());

  it('is drawn, focused and brought a third of the way down the view when the keys reach it', () => {
    setup(hundred);
    const drawnBefore = document.querySelectorAll('[data-mention-id]').length;
    expect(drawnBefore).toBeLessThan(40);
    expect(card(`c${drawnBefore}`)).toBeNull();

    act(() => card(`c${drawnBefore - 1}`)!.focus());
    press('j');

    expect(focusedId()).toBe(`c${drawnBefore}`);
    expect(topInView(card(`c${drawnBefore}`)!)).toBe(VIEW / 3);
    // Every press on from there reaches the next card as well, none of them drawn before.
    for (let i = 0; i < 30; i++) press('j');
    const last = card(`c${drawnBefore + 30}`)!;
    expect(focusedId()).toBe(`c${drawnBefore + 30}`);
    expect(topInView(last)).toBeGreaterThanOrEqual(0);
    expect(topInView(last) + 64).toBeLessThanOrEqual(VIEW);
  });

  it('leaves the view where it is while the next card is in sight, and going up brings cards before into sight', () => {
    setup(hundred);
    press('j');
    press('j');
    expect(focusedId()).toBe('c1');
    expect(scroller().scrollTop).toBe(0);

    // Down past the screen's last card: one scroll, then presses in sight scroll no more.
    for (let i = 0; i < 10; i++) press('j');
    const scrolled = scroller().scrollTop;
    expect(scrolled).toBeGreaterThan(0);
    press('j');
    expect(scroller().scrollTop).toBe(scrolled);

    // Back up past the top edge: the card lands a third of the way up from the bottom.
    act(() => {
      scroller().scrollTop = 39 + 74 * 11;
    });
    act(() => card('c11')!.focus());
    press('k');
    expect(focusedId()).toBe('c10');
    expect(topInView(card('c10')!) + 64).toBe((VIEW * 2) / 3);
  });
});

describe('acting on a mention', () => {
  it.each([
    { key: 'Enter', call: 'openMention', args: [twoSections[3]] },
    { key: 'o', call: 'openMention', args: [twoSections[3]] },
    { key: 'r', call: 'openMention', args: [twoSections[3], { focus: 'reply' }] },
    { key: 'u', call: 'openUrl', args: [twoSections[3]] },
    { key: 's', call: 'openSnoozeMenu', args: ['o1'] },
    { key: 'e', call: 'dismiss', args: ['o1'] },
  ] as const)('$key on a focused card calls $call for its mention', ({ key, call, args }) => {
    const { actions } = setup(twoSections);
    act(() => card('o1')!.focus());
    press(key);
    expect(actions[call]).toHaveBeenCalledTimes(1);
    expect(actions[call]).toHaveBeenCalledWith(...args);
  });

  it.each([
    { key: 'r', call: 'openMention', args: [twoSections[0], { focus: 'reply' }] },
    { key: 'u', call: 'openUrl', args: [twoSections[0]] },
    { key: 's', call: 'openSnoozeMenu', args: ['t0'] },
    { key: 'e', call: 'dismiss', args: ['t0'] },
  ] as const)('$key with the drawer open acts on its mention, not the focused card', ({ key, call, args }) => {
    const { actions, rerender } = setup(twoSections);
    act(() => card('o1')!.focus());
    rerender({ drawerMention: twoSections[0] });
    act(() => screen.getByRole('button', { name: 'Send reply' }).focus());
    press(key);
    expect(actions[call]).toHaveBeenCalledWith(...args);
  });

  it.each(['e', 's', 'r', 'u', 'o', 'Enter'])('%s with no focused card and no drawer does nothing', key => {
    const { actions } = setup(twoSections);
    press(key);
    for (const fn of Object.values(actions)) expect(fn).not.toHaveBeenCalled();
  });

  it('opens once on Enter: the card opens itself and the page adds nothing', () => {
    const { actions } = setup(twoSections);
    act(() => card('t1')!.focus());
    press('Enter');
    press(' ');
    expect(actions.openMention.mock.calls).toEqual([[twoSections[2]], [twoSections[2]]]);
  });

  it('Done on a card moves the focus to the next card, or the one before at the end, as the card leaves', () => {
    const { actions, rerender } = setup(twoSections);
    act(() => card('o1')!.focus());
    press('e');
    expect(focusedId()).toBe('t0');
    expect(actions.dismiss).toHaveBeenCalledWith('o1');
    rerender({}, twoSections.filter(m => m.id !== 'o1'));
    expect(focusedId()).toBe('t0');

    act(() => card('t2')!.focus());
    press('e');
    expect(focusedId()).toBe('t1');
  });

  it('ignores every key of its own while a text field has the focus', () => {
    const { actions, rerender } = setup(twoSections);
    rerender({ drawerMention: twoSections[0] });
    act(() => screen.getByTestId('reply').focus());
    for (const key of ['e', 's', 'r', 'u', 'z', 'g', '?', '/']) press(key);
    press('z', { ctrlKey: true });
    press('k', { ctrlKey: true });
    for (const fn of Object.values(actions)) expect(fn).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })).toBeNull();
  });

  it("leaves every key to the root's open menu", () => {
    const { actions } = setup(twoSections, { menuOpen: true, drawerMention: twoSections[0] });
    for (const key of ['e', 's', 'z', '?']) press(key);
    for (const fn of Object.values(actions)) expect(fn).not.toHaveBeenCalled();
  });
});

describe('the keys for the whole page', () => {
  it.each([
    { keys: [['z']], call: 'undo', args: [] },
    { keys: [['z', { ctrlKey: true }]], call: 'undo', args: [] },
    { keys: [['/']], call: 'openSearch', args: [] },
    { keys: [['k', { ctrlKey: true }]], call: 'openSearch', args: [] },
    { keys: [['g'], ['t']], call: 'selectView', args: ['triage'] },
    { keys: [['g'], ['m']], call: 'selectView', args: ['map'] },
    { keys: [['g'], ['s']], call: 'selectView', args: ['settings'] },
  ] as const)('$keys calls $call', ({ keys, call, args }) => {
    const { actions } = setup(twoSections, { activeView: 'settings' });
    for (const [key, mods] of keys) press(key, mods);
    expect(actions[call]).toHaveBeenCalledTimes(1);
    expect(actions[call]).toHaveBeenCalledWith(...args);
  });

  it('s after g is Settings and no snooze; g waits for its letter only so long, and only for the next key', () => {
    vi.useFakeTimers();
    try {
      const { actions } = setup(twoSections);
      act(() => card('o0')!.focus());
      press('g');
      press('s');
      expect(actions.selectView).toHaveBeenCalledWith('settings');
      expect(actions.openSnoozeMenu).not.toHaveBeenCalled();

      press('g');
      act(() => vi.advanceTimersByTime(GO_WAIT_MS + 1));
      press('s');
      expect(actions.openSnoozeMenu).toHaveBeenCalledWith('o0');

      press('g');
      press('x');
      press('m');
      expect(actions.selectView).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the sheet of keys', () => {
  it('opens on ?, holds the focus, takes no other key, and closes on Esc with the focus back where it was', () => {
    const { actions } = setup(twoSections);
    act(() => card('t1')!.focus());
    press('?', { shiftKey: true });

    const sheet = screen.getByRole('dialog', { name: 'Keyboard shortcuts' });
    expect(sheet.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    expect(sheet.textContent).toContain('Next card');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    for (const key of ['e', 'j', 'z']) press(key);
    for (const fn of Object.values(actions)) expect(fn).not.toHaveBeenCalled();

    press('Escape');
    expect(screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })).toBeNull();
    expect(focusedId()).toBe('t1');
  });

  it.each([
    { how: 'its Close button', close: () => fireEvent.click(screen.getByRole('button', { name: 'Close' })) },
    { how: 'a click beside it', close: () => fireEvent.click(screen.getByTestId('key-sheet-scrim')) },
  ])('closes on $how', ({ close }) => {
    setup(twoSections);
    press('?');
    fireEvent.click(screen.getByRole('dialog'));
    expect(screen.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeTruthy();
    close();
    expect(screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })).toBeNull();
  });
});
