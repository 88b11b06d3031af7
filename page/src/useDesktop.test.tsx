import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from './App';
import { installNotification } from './hostScripts/notification';
import { notifyNewMentions, type PageNotification } from './sync/notificationPolicy';
import { fakeServices, mentionFixture } from './test/fakeServices';
import { notificationActivated, useDesktop, type DesktopServices } from './useDesktop';

afterEach(cleanup);

function mounted(waiting: number, services: DesktopServices) {
  const onShowTriage = vi.fn();
  const hook = renderHook(props => useDesktop(props, services), { initialProps: { waiting, onShowTriage } });
  return { hook, onShowTriage, rerender: (next: number) => hook.rerender({ waiting: next, onShowTriage }) };
}

function recordingTray() {
  const said: boolean[] = [];
  const services: DesktopServices = {
    setTrayAttention: async attention => {
      said.push(attention);
    },
  };
  return { said, services };
}

describe('the tray attention state', () => {
  it.each([
    { name: 'an empty Triage that fills and empties', counts: [0, 3, 5, 1, 0, 0], said: [false, true, false] },
    { name: 'mentions waiting from the start', counts: [4, 2, 0, 7], said: [true, false, true] },
    { name: 'a count that never crosses zero', counts: [2, 9, 1], said: [true] },
  ])('is told once at mount and at each crossing of zero: $name', ({ counts, said }) => {
    const tray = recordingTray();
    const [first, ...rest] = counts;
    const { rerender } = mounted(first, tray.services);
    for (const count of rest) rerender(count);
    expect(tray.said).toEqual(said);
  });

  it('writes a failed call to the console and keeps going', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const said: boolean[] = [];
    const services: DesktopServices = {
      setTrayAttention: attention => {
        said.push(attention);
        return Promise.reject('Command set_tray_attention not found');
      },
    };
    const { rerender } = mounted(1, services);
    await Promise.resolve();
    rerender(0);
    await Promise.resolve();
    expect(said).toEqual([true, false]);
    expect(error).toHaveBeenCalledWith('Tray state failed:', 'Command set_tray_attention not found');
    error.mockRestore();
  });
});

describe('a clicked notification', () => {
  it('shows Triage through the latest callback, and not after unmounting', () => {
    const tray = recordingTray();
    const { hook, onShowTriage } = mounted(1, tray.services);
    notificationActivated();
    expect(onShowTriage).toHaveBeenCalledTimes(1);

    const later = vi.fn();
    hook.rerender({ waiting: 1, onShowTriage: later });
    notificationActivated();
    expect(later).toHaveBeenCalledTimes(1);
    expect(onShowTriage).toHaveBeenCalledTimes(1);

    hook.unmount();
    notificationActivated();
    expect(later).toHaveBeenCalledTimes(1);
  });
});

describe('the notification the policy raises', () => {
  it('shows Triage when the host reports a click on it', async () => {
    let report: (events: unknown) => void = () => {};
    const page: { Notification?: PageNotification } = {};
    installNotification(page, async cmd => {
      if (cmd === 'plugin:notification|await_events') return new Promise(resolve => (report = resolve));
      return cmd === 'plugin:notification|is_permission_granted' ? true : null;
    });
    await Promise.resolve();
    const { onShowTriage } = mounted(1, recordingTray().services);

    await notifyNewMentions([mentionFixture({ id: 'slack-1' })], {
      Notification: page.Notification as PageNotification,
      invokeHost: (async () => true) as never,
    });
    expect(onShowTriage).not.toHaveBeenCalled();
    report([{ id: 1, event: 'click' }]);
    await vi.waitFor(() => expect(onShowTriage).toHaveBeenCalledTimes(1));
  });
});

describe('in the app', () => {
  it('counts only the new mentions for the tray, and a clicked notification brings Triage back', async () => {
    const fake = fakeServices({
      preferences: { userName: 'Ana' },
      mentions: [mentionFixture({ id: 'slack-1' }), mentionFixture({ id: 'slack-2', status: 'done' })],
    });
    render(<AppRoot services={fake.services} />);
    await screen.findByTestId('triage-view');
    await waitFor(() => expect(fake.services.setTrayAttention).toHaveBeenLastCalledWith(true));

    fireEvent.click(screen.getByTestId('nav-map'));
    expect(screen.queryByTestId('triage-view')).toBeNull();
    act(() => notificationActivated());
    expect(screen.getByTestId('triage-view')).toBeTruthy();

    // Only a done mention is left: the tray calms down.
    fake.state.mentions = fake.state.mentions.filter(m => m.status === 'done');
    fireEvent.click(screen.getByTestId('nav-map'));
    fireEvent.click(screen.getByTestId('nav-triage'));
    await waitFor(() => expect(fake.services.setTrayAttention).toHaveBeenLastCalledWith(false));
  });
});
