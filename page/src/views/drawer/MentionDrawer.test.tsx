import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DRAFT_WRITE_MS } from './MentionDrawer';
import type { Mention } from '../../store/types';
import { drawn } from '../../test/stylesheet';
import { MentionDrawer } from './MentionDrawer';

afterEach(cleanup);

const now = new Date('2024-06-15T12:00:00.000Z');

function mention(fields: Partial<Mention> = {}): Mention {
  return {
    id: 'slack-1714554000.123456',
    connectorId: 'slack',
    source: 'slack',
    author: 'Ann',
    contextTitle: '#launch',
    snippet: 'can you check the copy?',
    fullContext: 'can you check the copy?\nThe banner still says beta.',
    url: 'https://example.test/archives/C1/p1714554000123456',
    urgencyBucket: 'today',
    draftReply: 'On it — will fix the banner.',
    status: 'new',
    createdAt: new Date(now.getTime() - 2 * 3600_000).toISOString(),
    updatedAt: now.toISOString(),
    ...fields,
  };
}

function deferred() {
  let resolve!: () => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(item: Mention = mention(), onSend = vi.fn<(m: Mention, text: string) => Promise<void>>(async () => {})) {
  const props = { onClose: vi.fn(), onSend, onSnooze: vi.fn(), onDismiss: vi.fn() };
  render(<MentionDrawer mention={item} now={now} {...props} />);
  return props;
}

const reply = () => screen.getByTestId('drawer-reply') as HTMLTextAreaElement;
const sendButton = () => screen.getByTestId('drawer-send') as HTMLButtonElement;
const typeReply = (text: string) => fireEvent.change(reply(), { target: { value: text } });

describe('MentionDrawer content', () => {
  it('shows the source, the title and the whole message as plain text', () => {
    setup(mention({ fullContext: '<b>not bold</b>\nsecond line' }));
    expect(screen.getByRole('dialog', { name: '#launch' })).toBeTruthy();
    expect(drawn(screen.getByRole('img', { name: 'slack' }), 'width', 'borderRadius')).toEqual({ width: '26px', borderRadius: '8px' });
    const box = screen.getByTestId('drawer-message');
    expect(box.textContent).toBe('Ann<b>not bold</b>\nsecond line');
    expect(box.querySelector('b')).toBeNull();
  });

  it.each([
    // The pill keeps the Overdue colours whatever the bucket says.
    { name: 'a due date', fields: { dueDate: 'Fri 17:00', urgencyBucket: 'week' as const }, due: 'Due Fri 17:00', posted: null },
    { name: 'no due date', fields: {}, due: null, posted: 'Posted 2h ago' },
  ])('with $name shows $due $posted', ({ fields, due, posted }) => {
    setup(mention(fields));
    expect(screen.queryByTestId('drawer-due')?.textContent ?? null).toBe(due);
    expect(screen.queryByTestId('drawer-posted')?.textContent ?? null).toBe(posted);
    if (due !== null) {
      expect(drawn(screen.getByTestId('drawer-due'), 'background', 'color')).toEqual({
        background: 'var(--overdue-bg)',
        color: 'var(--overdue)',
      });
    }
  });

  it.each([
    { name: 'the stored draft', fields: {}, text: 'On it — will fix the banner.' },
    { name: 'empty text without a draft', fields: { draftReply: undefined }, text: '' },
  ])('starts the reply box from $name', ({ fields, text }) => {
    setup(mention(fields));
    expect(reply().value).toBe(text);
    expect(screen.getByLabelText('Suggested reply')).toBe(reply());
  });

  it('offers tone chips and Regenerate that do nothing and say why', () => {
    const props = setup();
    const tones = screen.getAllByTestId('drawer-tone');
    const regenerate = screen.getByTestId('drawer-regenerate') as HTMLButtonElement;
    expect(tones.map(t => t.textContent)).toEqual(['Brief', 'Friendly', 'Formal']);
    for (const control of [...tones, regenerate]) {
      expect(control.title).toBe('Needs the AI drafting backend — not built yet');
      fireEvent.click(control);
    }
    // The disabled look wins over the chip's and the button's own.
    for (const tone of tones) expect(drawn(tone, 'cursor', 'opacity')).toEqual({ cursor: 'not-allowed', opacity: '0.45' });
    expect(regenerate.disabled).toBe(true);
    expect(drawn(regenerate, 'cursor', 'opacity')).toEqual({ cursor: 'not-allowed', opacity: '0.4' });
    expect(reply().value).toBe('On it — will fix the banner.');
    for (const callback of Object.values(props)) expect(callback).not.toHaveBeenCalled();
  });
});

describe('MentionDrawer actions', () => {
  it('closes on the cross and on the scrim, not on the panel, and leaves the sidebar strip uncovered', () => {
    const { onClose } = setup();
    fireEvent.click(screen.getByTestId('mention-drawer'));
    fireEvent.click(screen.getByTestId('drawer-message'));
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByTestId('drawer-scrim'));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(drawn(screen.getByTestId('drawer-scrim'), 'left', 'right')).toEqual({ left: '240px', right: '0px' });
    expect(drawn(screen.getByTestId('mention-drawer'), 'width', 'right')).toEqual({ width: '460px', right: '0px' });
  });

  it.each([
    { name: 'an edited text, untrimmed', typed: '  Fixed, thanks!\n\n', sent: '  Fixed, thanks!\n\n' },
    { name: 'an emptied box', typed: '', sent: '' },
  ])('sends $name exactly as the box holds it', async ({ typed, sent }) => {
    const item = mention();
    const { onSend } = setup(item);
    typeReply(typed);
    await act(async () => fireEvent.click(sendButton()));
    expect(onSend).toHaveBeenCalledExactlyOnceWith(item, sent);
  });

  it('shows Sending… and ignores further clicks while sending, with Snooze and Dismiss still usable', async () => {
    const pending = deferred();
    const item = mention();
    const { onSend, onSnooze, onDismiss } = setup(item, vi.fn(() => pending.promise));

    fireEvent.click(sendButton());
    fireEvent.click(sendButton());
    expect(sendButton().textContent).toBe('Sending…');
    expect(sendButton().disabled).toBe(true);
    expect(drawn(sendButton(), 'cursor', 'opacity')).toEqual({ cursor: 'default', opacity: '0.7' });
    fireEvent.click(sendButton());
    expect(onSend).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(onSnooze).toHaveBeenCalledExactlyOnceWith(item.id);
    expect(onDismiss).toHaveBeenCalledExactlyOnceWith(item.id);

    await act(async () => pending.resolve());
    expect(sendButton().textContent).toBe('Send reply');
    expect(drawn(sendButton(), 'cursor', 'opacity')).toEqual({ cursor: 'pointer', opacity: '1' });
  });

  it('sends once when a second click comes before the drawer has redrawn', async () => {
    const pending = deferred();
    const { onSend } = setup(mention(), vi.fn(() => pending.promise));

    // One act: the button is not disabled yet when the second click lands.
    act(() => {
      fireEvent.click(sendButton());
      fireEvent.click(sendButton());
    });

    expect(onSend).toHaveBeenCalledTimes(1);
    await act(async () => pending.resolve());
  });

  it.each([
    { name: 'an error', thrown: new Error('channel_not_found'), shown: 'channel_not_found' },
    { name: 'a plain text', thrown: 'Slack is not connected', shown: 'Slack is not connected' },
    { name: 'an error without a message', thrown: new Error(''), shown: 'Failed to send' },
    { name: 'something else', thrown: { code: 500 }, shown: 'Failed to send' },
  ])('after a failure with $name shows "$shown", keeps the edit and can send again', async ({ thrown, shown }) => {
    const onSend = vi.fn<(m: Mention, text: string) => Promise<void>>().mockRejectedValueOnce(thrown);
    onSend.mockResolvedValueOnce(undefined);
    setup(mention(), onSend);
    typeReply('edited');

    await act(async () => fireEvent.click(sendButton()));
    expect(screen.getByTestId('drawer-send-error').textContent).toBe(shown);
    expect(drawn(screen.getByTestId('drawer-send-error'), 'color')).toEqual({ color: 'var(--overdue)' });
    expect(reply().value).toBe('edited');
    expect(sendButton().disabled).toBe(false);

    // A new attempt clears the old message at once.
    const retry = deferred();
    onSend.mockReturnValueOnce(retry.promise);
    fireEvent.click(sendButton());
    expect(screen.queryByTestId('drawer-send-error')).toBeNull();
    await act(async () => retry.resolve());
    expect(onSend).toHaveBeenLastCalledWith(expect.anything(), 'edited');
  });

  it('keeps the edit when it closes, so reopening shows it, and drops it with a successful send', async () => {
    let item = mention();
    const sent: string[] = [];
    const drafts: string[] = [];
    function Holder() {
      const [open, setOpen] = useState(true);
      return open ? (
        <MentionDrawer
          mention={item}
          now={now}
          onClose={() => setOpen(false)}
          onSend={async (_m, text) => {
            sent.push(text);
            // The root drops the draft with the send.
            const { draftReply: _sent, ...rest } = item;
            item = rest;
            setOpen(false);
          }}
          onSnooze={() => {}}
          onDismiss={() => {}}
          onDraftChange={(_id, text) => {
            drafts.push(text);
            item = { ...item, draftReply: text };
          }}
        />
      ) : (
        <button onClick={() => setOpen(true)}>reopen</button>
      );
    }
    render(<Holder />);

    typeReply('first edit');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(drafts).toEqual(['first edit']);
    fireEvent.click(screen.getByText('reopen'));
    expect(reply().value).toBe('first edit');

    typeReply('first edit, sent');
    await act(async () => fireEvent.click(sendButton()));
    expect(sent).toEqual(['first edit, sent']);
    expect(drafts).toEqual(['first edit']);
    fireEvent.click(screen.getByText('reopen'));
    expect(reply().value).toBe('');
  });
});

describe('the drawer for the keyboard', () => {
  function opened(extra: Partial<Parameters<typeof MentionDrawer>[0]> = {}) {
    const props = {
      onClose: vi.fn(),
      onSend: vi.fn(async () => {}),
      onSnooze: vi.fn(),
      onDismiss: vi.fn(),
      onCloseSnoozeMenu: vi.fn(),
      onSnoozeUntil: vi.fn(),
      ...extra,
    };
    const view = render(
      <>
        <button>outside</button>
        <MentionDrawer mention={mention()} now={now} {...props} />
      </>,
    );
    return { ...props, view };
  }
  const dialog = () => screen.getByRole('dialog');
  const focused = () => document.activeElement as HTMLElement;
  const tab = (shiftKey = false) => fireEvent.keyDown(focused(), { key: 'Tab', shiftKey });

  it('is modal, and opens with the focus in the reply box', () => {
    opened();
    expect(dialog().getAttribute('aria-modal')).toBe('true');
    expect(focused()).toBe(reply());
  });

  it('keeps Tab inside: past the last control to the first, and back before the first to the last', () => {
    opened();
    const first = screen.getByRole('button', { name: 'Close' });
    const last = screen.getByRole('button', { name: 'Dismiss' });

    last.focus();
    expect(focused()).toBe(last);
    tab();
    expect(focused()).toBe(first);
    tab(true);
    expect(focused()).toBe(last);
  });

  it('closes on Esc', () => {
    const { onClose } = opened();
    fireEvent.keyDown(reply(), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('with the snooze menu open, Esc closes only the menu', () => {
    const { onClose, onCloseSnoozeMenu } = opened({ snoozeMenuOpen: true });
    const menu = screen.getByRole('menu', { name: 'Snooze until' });
    expect(focused()).toBe(within(menu).getAllByRole('menuitem')[0]);
    fireEvent.keyDown(focused(), { key: 'Escape' });
    expect(onCloseSnoozeMenu).toHaveBeenCalledOnce();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('Snooze asks for the menu and says it has one; a choice in it snoozes this mention', () => {
    const { onSnooze, onSnoozeUntil, view } = opened();
    const snooze = screen.getByRole('button', { name: 'Snooze' });
    expect(snooze.getAttribute('aria-haspopup')).toBe('menu');
    expect(snooze.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(snooze);
    expect(onSnooze).toHaveBeenCalledWith(mention().id);

    view.rerender(
      <MentionDrawer mention={mention()} now={now} onClose={() => {}} onSend={() => {}} onSnooze={onSnooze} onDismiss={() => {}} snoozeMenuOpen onSnoozeUntil={onSnoozeUntil} />,
    );
    expect(screen.getByRole('button', { name: 'Snooze' }).getAttribute('aria-expanded')).toBe('true');
    fireEvent.keyDown(focused(), { key: '2' });
    expect(onSnoozeUntil).toHaveBeenCalledWith(mention().id, expect.any(Date));
  });

  it('sends with Ctrl+Enter from the reply box', async () => {
    const { onSend } = opened();
    typeReply('ship it');
    await act(async () => fireEvent.keyDown(reply(), { key: 'Enter', ctrlKey: true }));
    expect(onSend).toHaveBeenCalledWith(mention(), 'ship it');
  });

  it('offers Move to Triage only for a mention that is not waiting there', () => {
    const onMoveToTriage = vi.fn();
    const { view } = opened({ onMoveToTriage });
    expect(screen.queryByRole('button', { name: 'Move to Triage' })).toBeNull();
    view.rerender(
      <MentionDrawer mention={mention({ status: 'done' })} now={now} onClose={() => {}} onSend={() => {}} onSnooze={() => {}} onDismiss={() => {}} onMoveToTriage={onMoveToTriage} />,
    );
    const move = screen.getByRole('button', { name: 'Move to Triage' });
    move.focus();
    fireEvent.click(move);
    expect(onMoveToTriage).toHaveBeenCalledWith(mention().id);
    view.rerender(
      <MentionDrawer mention={mention({ status: 'new' })} now={now} onClose={() => {}} onSend={() => {}} onSnooze={() => {}} onDismiss={() => {}} onMoveToTriage={onMoveToTriage} />,
    );
    expect(screen.queryByRole('button', { name: 'Move to Triage' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Snooze' }));
  });
});

describe('the draft while typing', () => {
  function typing() {
    vi.useFakeTimers();
    const onDraftChange = vi.fn();
    const onSend = vi.fn<(m: Mention, text: string) => Promise<void>>(async () => {});
    const view = render(
      <MentionDrawer mention={mention()} now={now} onClose={() => {}} onSend={onSend} onSnooze={() => {}} onDismiss={() => {}} onDraftChange={onDraftChange} />,
    );
    const writes = () => onDraftChange.mock.calls.map(([, text]) => text);
    return { onDraftChange, onSend, view, writes };
  }
  afterEach(() => {
    vi.useRealTimers();
  });

  it('is written at most once a second, with the text as it stands then', () => {
    const { writes } = typing();
    typeReply('O');
    typeReply('Ok');
    act(() => vi.advanceTimersByTime(DRAFT_WRITE_MS - 1));
    typeReply('Ok,');
    expect(writes()).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(writes()).toEqual(['Ok,']);
    typeReply('Ok, t');
    typeReply('Ok, th');
    act(() => vi.advanceTimersByTime(DRAFT_WRITE_MS));
    expect(writes()).toEqual(['Ok,', 'Ok, th']);
    // Nothing typed since: nothing more is written.
    act(() => vi.advanceTimersByTime(5 * DRAFT_WRITE_MS));
    expect(writes()).toEqual(['Ok,', 'Ok, th']);
  });

  it('is written at once when the drawer goes, and not again when nothing changed', () => {
    const first = typing();
    typeReply('half');
    first.view.unmount();
    expect(first.writes()).toEqual(['half']);

    const second = typing();
    typeReply('x');
    typeReply(mention().draftReply!);
    second.view.unmount();
    expect(second.writes()).toEqual([]);
  });

  it('is held back by a send, and kept again when the send fails', async () => {
    const { onSend, view, writes } = typing();
    let fail = (_: unknown) => {};
    onSend.mockImplementationOnce(() => new Promise<void>((_resolve, reject) => (fail = reject)));
    typeReply('the answer');
    await act(async () => fireEvent.click(sendButton()));
    act(() => vi.advanceTimersByTime(DRAFT_WRITE_MS));
    expect(writes()).toEqual([]);

    await act(async () => fail(new Error('channel_not_found')));
    view.unmount();
    expect(writes()).toEqual(['the answer']);
  });
});
