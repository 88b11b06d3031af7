import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectorHandle } from './services';
import { fakeServices, mentionFixture } from './test/fakeServices';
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

async function started(connectors: Record<string, ConnectorHandle> = {}) {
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

describe('status changes', () => {
  it.each([
    { action: 'snooze', status: 'snoozed' },
    { action: 'dismiss', status: 'done' },
  ] as const)('$action writes $status, closes the drawer and re-reads only the mentions', async ({ action, status }) => {
    const { services, db, root } = await started();
    act(() => root().openMention(slackMention));
    expect(root().selectedMention?.id).toBe('slack-1');
    const connectionReads = services.listConnections.mock.calls.length;

    await act(() => root()[action]('slack-1'));

    expect(services.updateMentionStatus).toHaveBeenCalledWith(db, 'slack-1', status);
    expect(root().selectedMention).toBeNull();
    expect(statusOf(root().mentions, 'slack-1')).toBe(status);
    expect(services.listConnections.mock.calls.length).toBe(connectionReads);
  });

  it('leaves the drawer open and the mention unchanged when the write fails', async () => {
    const { services, root } = await started();
    services.updateMentionStatus.mockRejectedValueOnce('database is locked');
    act(() => root().openMention(slackMention));

    await act(() => root().snooze('slack-1'));

    expect(root().selectedMention?.id).toBe('slack-1');
    expect(statusOf(root().mentions, 'slack-1')).toBe('new');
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

describe('sending a reply', () => {
  it('posts the text exactly as edited, then marks the mention done', async () => {
    const sendReply = vi.fn(async () => {});
    const { root } = await started({ slack: { name: 'Slack', sendReply } });
    act(() => root().openMention(slackMention));

    await act(() => root().sendReply(slackMention, '  Thanks!\n'));

    expect(sendReply).toHaveBeenCalledWith(slackMention, '  Thanks!\n');
    expect(statusOf(root().mentions, 'slack-1')).toBe('done');
    expect(root().selectedMention).toBeNull();
  });

  it.each([
    { name: 'a connector without a reply operation', mention: jiraMention },
    { name: 'an unregistered connector', mention: notesMention },
  ])('only marks done for $name', async ({ mention }) => {
    const { root, services, db } = await started({ jira: { name: 'Jira' } });
    await act(() => root().sendReply(mention, 'ok'));
    expect(services.updateMentionStatus).toHaveBeenCalledWith(db, mention.id, 'done');
  });

  it('passes a failed post on and keeps the mention as it was', async () => {
    const sendReply = vi.fn(async () => {
      throw new Error('Slack is not connected');
    });
    const { root, services } = await started({ slack: { name: 'Slack', sendReply } });
    act(() => root().openMention(slackMention));

    await act(() => expect(root().sendReply(slackMention, 'hi')).rejects.toThrow('Slack is not connected'));

    expect(services.updateMentionStatus).not.toHaveBeenCalled();
    expect(root().selectedMention?.id).toBe('slack-1');
  });
});
