import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppRoot } from './App';
import { deferred, fakeServices, mentionFixture } from './test/fakeServices';
import type { Preferences } from './store/types';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

const typeName = (text: string) => {
  const input = screen.getByTestId('onboarding-name');
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: 'Enter' });
};

describe('AppRoot start-up', () => {
  it('shows Loading… beside an anonymous sidebar, then onboarding when no name is stored', async () => {
    const fake = fakeServices();
    const read = deferred<Preferences>();
    fake.services.loadPreferences.mockReturnValueOnce(read.promise);
    render(<AppRoot services={fake.services} />);

    expect(screen.getByText('Loading…')).toBeTruthy();
    expect(screen.getByTestId('user-initials').textContent).toBe('?');
    expect(screen.getByTestId('user-name').textContent).toBe('You');

    read.resolve({ ...fake.state.preferences });
    expect(await screen.findByTestId('onboarding')).toBeTruthy();
    expect(screen.queryByTestId('main-layout')).toBeNull();
  });

  it('opens straight on Triage with the stored name and mentions', async () => {
    const fake = fakeServices({
      preferences: { userName: 'Ana' },
      mentions: [mentionFixture({ id: 'slack-7', contextTitle: '#design' })],
    });
    render(<AppRoot services={fake.services} />);

    expect(await screen.findByText('#design')).toBeTruthy();
    expect(screen.getByTestId('triage-count').textContent).toBe('1 things are waiting for you.');
    expect(screen.getByTestId('user-name').textContent).toBe('Ana');
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('logs a failed read, ends loading, and shows the store error when saving the name', async () => {
    const fake = fakeServices();
    fake.services.getDatabase.mockRejectedValue('unable to open database file');
    render(<AppRoot services={fake.services} />);

    await screen.findByTestId('onboarding');
    expect(consoleError).toHaveBeenCalledWith('Failed to load local data on startup:', 'unable to open database file');

    typeName('Ana');
    expect((await screen.findByRole('alert')).textContent).toBe('unable to open database file');
    expect(consoleError).toHaveBeenCalledWith('Failed to save your name:', 'unable to open database file');
    expect(screen.getByTestId('onboarding-continue').textContent).toBe('Continue');
  });

  it('keeps the preferences it read when the lists then fail', async () => {
    const fake = fakeServices({ preferences: { userName: 'Ana' } });
    fake.services.listMentions.mockRejectedValueOnce('no such table: mentions');
    render(<AppRoot services={fake.services} />);

    expect(await screen.findByText('0 things are waiting for you.')).toBeTruthy();
    expect(screen.getByTestId('user-name').textContent).toBe('Ana');
  });
});

describe('AppRoot onboarding', () => {
  it('stores the trimmed name and then shows the main layout with it', async () => {
    const fake = fakeServices();
    const write = deferred<void>();
    fake.services.setPreference.mockImplementationOnce(async (_db, key, value) => {
      await write.promise;
      (fake.state.preferences as Record<string, unknown>)[key] = value;
    });
    render(<AppRoot services={fake.services} />);
    await screen.findByTestId('onboarding');

    typeName('   Ana María López  ');
    expect(await screen.findByText('Saving…')).toBeTruthy();
    typeName('Someone Else');
    expect(fake.services.setPreference).toHaveBeenCalledExactlyOnceWith(fake.db, 'userName', 'Ana María López');

    write.resolve();
    const layout = await screen.findByTestId('main-layout');
    expect(within(layout).getByTestId('user-name').textContent).toBe('Ana María López');
    expect(within(layout).getByTestId('user-initials').textContent).toBe('AM');
    expect(within(layout).getByRole('heading', { level: 1 }).textContent).toMatch(/, Ana María López$/);
  });

  it('falls back to its own words when the failure carries no text', async () => {
    const fake = fakeServices();
    fake.services.setPreference.mockRejectedValueOnce({ code: 5 });
    render(<AppRoot services={fake.services} />);
    await screen.findByTestId('onboarding');

    typeName('Ana');
    expect((await screen.findByRole('alert')).textContent).toBe('Something went wrong saving that — try again.');
  });
});

describe('AppRoot navigation', () => {
  const named = { preferences: { userName: 'Ana' } };

  it('lists connected sources by their connector names, unknown ones by id', async () => {
    const connection = { provider: 'x', connectedAs: 'me', connectedAt: '2024-01-01T00:00:00.000Z' };
    const fake = fakeServices({
      ...named,
      connections: [
        { ...connection, connectorId: 'notes', status: 'connected' },
        { ...connection, connectorId: 'outlook', status: 'disconnected' },
        { ...connection, connectorId: 'slack', status: 'connected' },
      ],
      connectors: { slack: { name: 'Slack' }, outlook: { name: 'Outlook' } },
    });
    render(<AppRoot services={fake.services} />);

    const block = await screen.findByTestId('sidebar-sources');
    expect(
      within(block)
        .getAllByTestId(/^sidebar-source-/)
        .map(row => row.textContent),
    ).toEqual(['notes', 'Slack']);
  });

  it('shows Map and Settings, re-reads the connections on every choice and the mentions after a sync', async () => {
    const fake = fakeServices(named);
    render(<AppRoot services={fake.services} />);
    await screen.findByTestId('triage-view');
    // The start-up sync's re-read comes once the first list is drawn.
    await waitFor(() => expect(fake.services.listConnections).toHaveBeenCalledTimes(2));
    const reads = fake.services.listMentions.mock.calls.length;

    fireEvent.click(screen.getByTestId('nav-map'));
    expect(within(screen.getByTestId('map-view')).getByRole('heading', { level: 1 }).textContent).toBe('Map');
    fireEvent.click(screen.getByTestId('nav-settings'));
    const view = screen.getByTestId('settings-view');
    expect(within(view).getByRole('heading', { level: 1 }).textContent).toBe('Settings');
    expect(within(view).getAllByTestId(/^settings-row-/)).toHaveLength(3);
    fireEvent.click(screen.getByTestId('nav-triage'));
    expect(screen.getByTestId('triage-view')).toBeTruthy();

    // Three choices and the re-read after the Triage sync; the mention list the root holds is
    // current, so it is read only after the sync, which does not say what it wrote.
    await waitFor(() => expect(fake.services.listConnections.mock.calls.length).toBe(reads + 4));
    expect(fake.services.listMentions.mock.calls.length).toBe(reads + 1);
  });

  it('syncs at start-up and on every choice of Triage, also when Triage is already shown', async () => {
    const fake = fakeServices(named);
    render(<AppRoot services={fake.services} />);
    await waitFor(() => expect(fake.services.syncAll).toHaveBeenCalledTimes(1));

    fireEvent.click(screen.getByTestId('nav-map'));
    fireEvent.click(screen.getByTestId('nav-settings'));
    expect(fake.services.syncAll).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('nav-triage'));
    fireEvent.click(screen.getByTestId('nav-triage'));
    await waitFor(() => expect(fake.services.syncAll).toHaveBeenCalledTimes(3));
    expect(fake.services.syncAll).toHaveBeenCalledWith(fake.db);
  });

  it('shows what a Triage sync brought in, and the sources only after that reload', async () => {
    const fake = fakeServices(named);
    render(<AppRoot services={fake.services} />);
    await screen.findByText('0 things are waiting for you.');
    await waitFor(() => expect(fake.services.syncAll).toHaveBeenCalledTimes(1));

    fake.services.syncAll.mockImplementationOnce(async () => {
      fake.state.mentions = [mentionFixture({ id: 'slack-8', contextTitle: '#launch' })];
      fake.state.connections = [
        { connectorId: 'jira', provider: 'jira', connectedAs: 'Acme', status: 'connected', connectedAt: 'x' },
      ];
    });
    expect(screen.queryByTestId('sidebar-sources')).toBeNull();
    fireEvent.click(screen.getByTestId('nav-triage'));

    expect(await screen.findByText('#launch')).toBeTruthy();
    expect(within(screen.getByTestId('sidebar-sources')).getByText('jira')).toBeTruthy();
  });

  it('logs a failed Triage sync and keeps the list it had', async () => {
    const fake = fakeServices({ ...named, mentions: [mentionFixture({ contextTitle: '#eng' })] });
    render(<AppRoot services={fake.services} />);
    await screen.findByText('#eng');
    await waitFor(() => expect(fake.services.syncAll).toHaveBeenCalledTimes(1));

    fake.services.syncAll.mockRejectedValueOnce(new Error('boom'));
    fireEvent.click(screen.getByTestId('nav-triage'));

    await waitFor(() => expect(consoleError).toHaveBeenCalledWith('Sync failed:', new Error('boom')));
    expect(screen.getByText('#eng')).toBeTruthy();
  });
});
