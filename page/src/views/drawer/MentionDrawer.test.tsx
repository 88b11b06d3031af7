import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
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

  it('drops the edit when it closes: a success closes it, and reopening shows the stored draft', async () => {
    const item = mention();
    const sent: string[] = [];
    function Holder() {
      const [open, setOpen] = useState(true);
      return open ? (
        <MentionDrawer
          mention={item}
          now={now}
          onClose={() => setOpen(false)}
          onSend={async (_m, text) => {
            sent.push(text);
            setOpen(false);
          }}
          onSnooze={() => {}}
          onDismiss={() => {}}
        />
      ) : (
        <button onClick={() => setOpen(true)}>reopen</button>
      );
    }
    render(<Holder />);

    typeReply('first edit');
    await act(async () => fireEvent.click(sendButton()));
    expect(sent).toEqual(['first edit']);
    expect(screen.queryByTestId('mention-drawer')).toBeNull();

    fireEvent.click(screen.getByText('reopen'));
    typeReply('second edit');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByText('reopen'));
    expect(reply().value).toBe('On it — will fix the banner.');
  });
});
