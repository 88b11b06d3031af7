// The drawer as the root shows it: over Triage, fed by the selected mention, acting through the root.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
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

const card = (title: string) => screen.findByText(title).then(t => t.closest('[data-testid="mention-card"]')!);
const drawer = () => screen.queryByTestId('mention-drawer');

async function openOn(title: string, init: Parameters<typeof fakeServices>[0]) {
  const fake = fakeServices({ preferences: { userName: 'Ana' }, ...init });
  render(<AppRoot services={fake.services} />);
  fireEvent.click(await card(title));
  return fake;
}

describe('the drawer in the root', () => {
  it('sends the edited text through the connector, then closes and the mention leaves Triage', async () => {
    const sendReply = vi.fn(async () => {});
    const item = mentionFixture({ id: 'slack-1', contextTitle: '#launch', draftReply: 'Looks good' });
    const fake = await openOn('#launch', { mentions: [item], connectors: { slack: { name: 'Slack', sendReply } } });

    expect(within(drawer()!).getByTestId('drawer-reply')).toHaveProperty('value', 'Looks good');
    fireEvent.change(screen.getByTestId('drawer-reply'), { target: { value: 'Looks good, ship it ' } });
    await act(async () => fireEvent.click(screen.getByTestId('drawer-send')));

    expect(sendReply).toHaveBeenCalledExactlyOnceWith(item, 'Looks good, ship it ');
    expect(fake.state.mentions[0].status).toBe('done');
    expect(drawer()).toBeNull();
    expect(screen.queryByText('#launch')).toBeNull();
  });

  it('keeps the drawer open with the service error and the mention untouched when the post fails', async () => {
    const sendReply = vi.fn(async () => {
      throw new Error('channel_not_found');
    });
    const fake = await openOn('#launch', {
      mentions: [mentionFixture({ contextTitle: '#launch' })],
      connectors: { slack: { name: 'Slack', sendReply } },
    });

    await act(async () => fireEvent.click(screen.getByTestId('drawer-send')));
    expect(screen.getByTestId('drawer-send-error').textContent).toBe('channel_not_found');
    expect(drawer()).not.toBeNull();
    expect(fake.services.writeMentionState).not.toHaveBeenCalled();
    expect(fake.services.changeMentionStatus).not.toHaveBeenCalled();
  });

  it.each([
    { action: 'Snooze', then: 'snooze-tomorrow', status: 'snoozed', text: /^Snoozed until / },
    { action: 'Dismiss', then: null, status: 'done', text: /^Dismissed$/ },
    // A connector without a reply operation only marks the mention done.
    { action: 'Send reply', then: null, status: 'done', text: /^Reply sent$/ },
  ])('$action writes $status, closes the drawer on the last card and drops it', async ({ action, then, status, text }) => {
    const fake = await openOn('#tickets', {
      mentions: [mentionFixture({ id: 'jira-1', connectorId: 'jira', source: 'jira', contextTitle: '#tickets' })],
      connectors: { jira: { name: 'Jira / Confluence' } },
    });
    await act(async () => fireEvent.click(within(drawer()!).getByRole('button', { name: action })));
    if (then) await act(async () => fireEvent.click(screen.getByTestId(then)));
    expect(fake.state.mentions[0].status).toBe(status);
    expect(drawer()).toBeNull();
    expect(screen.queryByText('#tickets')).toBeNull();
    expect(screen.getByTestId('toast-text').textContent).toMatch(text);
  });

  it('leaves the sidebar usable: a choice there closes the drawer, and the next opening shows what was typed', async () => {
    const fake = await openOn('#launch', { mentions: [mentionFixture({ contextTitle: '#launch', draftReply: 'draft' })] });
    fireEvent.change(screen.getByTestId('drawer-reply'), { target: { value: 'half-written' } });

    await act(async () => fireEvent.click(screen.getByTestId('nav-map')));
    expect(drawer()).toBeNull();
    expect(fake.state.mentions[0].draftReply).toBe('half-written');
    fireEvent.click(screen.getByTestId('nav-triage'));
    fireEvent.click(await card('#launch'));
    expect(screen.getByTestId('drawer-reply')).toHaveProperty('value', 'half-written');
  });

  it('gives the focus back to the card it came from when Esc closes it', async () => {
    await openOn('#b', {
      mentions: [
        mentionFixture({ id: 'slack-a', contextTitle: '#a' }),
        mentionFixture({ id: 'slack-b', contextTitle: '#b', createdAt: '2024-03-01T09:00:00.000Z' }),
      ],
    });
    expect(document.activeElement).toBe(screen.getByTestId('drawer-reply'));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(drawer()).toBeNull();
    expect(document.activeElement).toBe(await card('#b'));
  });

  it('after Done goes on to the next card in Triage order, and after the last leaves the focus in Triage', async () => {
    const fake = await openOn('#today', {
      mentions: [
        mentionFixture({ id: 'slack-t', contextTitle: '#today', urgencyBucket: 'today', createdAt: '2024-03-01T11:00:00.000Z' }),
        mentionFixture({ id: 'slack-o', contextTitle: '#overdue', urgencyBucket: 'overdue', createdAt: '2024-03-01T10:00:00.000Z' }),
        mentionFixture({ id: 'slack-w', contextTitle: '#week', urgencyBucket: 'week', createdAt: '2024-03-01T12:00:00.000Z' }),
      ],
    });
    const shown: string[] = [];
    while (drawer()) {
      shown.push(drawer()!.getAttribute('aria-label')!);
      expect(document.activeElement).toBe(within(drawer()!).getByTestId('drawer-reply'));
      await act(async () => fireEvent.click(within(drawer()!).getByRole('button', { name: 'Dismiss' })));
    }
    // Opened on Today; then This week follows it, and Overdue, above both, is not reached.
    expect(shown).toEqual(['#today', '#week']);
    expect(fake.state.mentions.map(m => m.status)).toEqual(['done', 'new', 'done']);
    expect(document.activeElement).toBe(screen.getByTestId('triage-view'));
  });

  it('closes on a click on the scrim with the typed reply kept', async () => {
    const fake = await openOn('#launch', { mentions: [mentionFixture({ contextTitle: '#launch' })] });
    fireEvent.change(screen.getByTestId('drawer-reply'), { target: { value: 'nearly done' } });
    await act(async () => fireEvent.click(screen.getByTestId('drawer-scrim')));
    expect(drawer()).toBeNull();
    expect(fake.services.saveDraft).toHaveBeenCalledWith(fake.db, 'slack-1', 'nearly done');
    fireEvent.click(await card('#launch'));
    expect(screen.getByTestId('drawer-reply')).toHaveProperty('value', 'nearly done');
  });

  it('Undo in the toast brings a dismissed card back; the toast is a polite region with a real button', async () => {
    const fake = await openOn('#launch', { mentions: [mentionFixture({ contextTitle: '#launch', draftReply: 'draft' })] });
    await act(async () => fireEvent.click(within(drawer()!).getByRole('button', { name: 'Dismiss' })));
    expect(screen.queryByText('#launch')).toBeNull();

    const region = screen.getByTestId('toast-region');
    expect([region.getAttribute('role'), region.getAttribute('aria-live')]).toEqual(['status', 'polite']);
    expect(screen.getByTestId('toast-text').textContent).toBe('Dismissed');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Undo' })));

    expect(await card('#launch')).toBeTruthy();
    expect(fake.state.mentions[0]).toMatchObject({ status: 'new', draftReply: 'draft' });
    expect(screen.queryByTestId('toast')).toBeNull();
  });
});
