import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { AppRoot } from '../../App';
import { ConnectCancelled } from '../../connectors/connect';
import type { Connection, Preferences } from '../../store/types';
import { deferred, fakeConnector, fakeServices } from '../../test/fakeServices';
import { drawn } from '../../test/stylesheet';

afterEach(cleanup);

type Init = NonNullable<Parameters<typeof fakeServices>[0]>;
type Fake = ReturnType<typeof fakeServices>;

/** Fake services for a user who has been through onboarding. */
const fakeSettingsServices = (init: Init = {}) =>
  fakeServices({ ...init, preferences: { userName: 'Ana', ...init.preferences } });

/** The app, opened on Settings as soon as its sidebar is there. */
function openSettings(fake: Fake) {
  render(<AppRoot services={fake.services} />);
  fireEvent.click(screen.getByTestId('nav-settings'));
}

/** Every preference Settings has stored, by key, the last write of each. */
const written = (fake: Fake) =>
  Object.fromEntries(fake.services.setPreference.mock.calls.map(([, key, value]) => [key, value]));

const rowConnector = fakeConnector;

const connection = (connectorId: string, connectedAs: string) => ({
  connectorId,
  provider: connectorId,
  connectedAs,
  status: 'connected' as const,
  connectedAt: '2024-04-01T08:00:00.000Z',
});

const status = (id: string) => screen.getByTestId(`settings-status-${id}`).textContent;
const control = (id: string) => screen.getByTestId(`settings-control-${id}`);
const title = () => screen.getByTestId('quiet-hours-title').textContent;
const checkedCadence = () =>
  screen
    .getAllByRole('radio')
    .filter(r => r.getAttribute('aria-checked') === 'true')
    .map(r => r.dataset.testid);

describe('Settings preferences', () => {
  it('shows the defaults until the stored record is read, then the stored one', async () => {
    const fake = fakeSettingsServices({
      preferences: { digestCadence: 'realtime', quietHoursStart: '22:30', quietHoursEnd: '06:15' },
    });
    const read = deferred<Preferences>();
    fake.services.loadPreferences.mockReturnValue(read.promise);
    openSettings(fake);

    expect(checkedCadence()).toEqual(['cadence-twice_daily']);
    expect(title()).toBe('9:00 PM – 8:00 AM');
    expect(screen.getByTestId('quiet-hours-subtitle').textContent).toBe('Nothing surfaces until quiet hours end');

    await act(async () => read.resolve({ ...fake.state.preferences }));
    expect(checkedCadence()).toEqual(['cadence-realtime']);
    expect(title()).toBe('10:30 PM – 6:15 AM');
  });

  it('keeps what it shows when the record cannot be read on opening Settings', async () => {
    const fake = fakeSettingsServices({ preferences: { digestCadence: 'once_daily' } });
    render(<AppRoot services={fake.services} />);
    await screen.findByTestId('triage-view');
    fake.state.preferences.digestCadence = 'realtime';
    fake.services.loadPreferences.mockRejectedValueOnce('no such table: preferences');

    fireEvent.click(screen.getByTestId('nav-settings'));
    await waitFor(() => expect(fake.services.loadPreferences).toHaveBeenCalledTimes(2));
    await act(async () => {});
    expect(checkedCadence()).toEqual(['cadence-once_daily']);
  });

  it('shows the stored record again each time Settings is opened', async () => {
    const fake = fakeSettingsServices({ preferences: { digestCadence: 'once_daily' } });
    openSettings(fake);
    await waitFor(() => expect(checkedCadence()).toEqual(['cadence-once_daily']));
    fireEvent.click(screen.getByTestId('nav-map'));

    // Written elsewhere, or a write of this page that failed: the store is what counts.
    fake.state.preferences.digestCadence = 'realtime';
    fireEvent.click(screen.getByTestId('nav-settings'));
    await waitFor(() => expect(checkedCadence()).toEqual(['cadence-realtime']));
  });

  it.each([
    { option: 'realtime', written: 'realtime' },
    { option: 'once_daily', written: 'once_daily' },
    // Clicking the option already selected writes it again.
    { option: 'twice_daily', written: 'twice_daily' },
  ])('a click on $option selects it and stores it at once', async ({ option, written }) => {
    const fake = fakeSettingsServices();
    openSettings(fake);
    await waitFor(() => expect(fake.services.loadPreferences).toHaveBeenCalledTimes(2));

    fireEvent.click(screen.getByTestId(`cadence-${option}`));

    expect(checkedCadence()).toEqual([`cadence-${option}`]);
    await waitFor(() => expect(fake.services.setPreference).toHaveBeenCalledWith(fake.db, 'digestCadence', written));
  });

  it.each([
    { key: 'ArrowDown', from: 'twice_daily', to: 'once_daily' },
    { key: 'ArrowRight', from: 'twice_daily', to: 'once_daily' },
    { key: 'ArrowUp', from: 'twice_daily', to: 'realtime' },
    { key: 'ArrowDown', from: 'once_daily', to: 'realtime' },
    { key: 'ArrowUp', from: 'realtime', to: 'once_daily' },
  ])('$key from $from selects and stores $to, with the focus on it', async ({ key, from, to }) => {
    const fake = fakeSettingsServices({ preferences: { digestCadence: from as Preferences['digestCadence'] } });
    openSettings(fake);
    await waitFor(() => expect(checkedCadence()).toEqual([`cadence-${from}`]));
    // Tab reaches the selected option only.
    expect(screen.getAllByRole('radio').filter(r => r.tabIndex === 0).map(r => r.dataset.testid)).toEqual([`cadence-${from}`]);

    screen.getByTestId(`cadence-${from}`).focus();
    fireEvent.keyDown(document.activeElement!, { key });

    expect(checkedCadence()).toEqual([`cadence-${to}`]);
    expect(document.activeElement).toBe(screen.getByTestId(`cadence-${to}`));
    await waitFor(() => expect(written(fake).digestCadence).toBe(to));
  });

  it('switching quiet hours off hides the times, and on again brings the stored ones back', async () => {
    const fake = fakeSettingsServices({ preferences: { quietHoursStart: '22:30', quietHoursEnd: '06:15' } });
    openSettings(fake);
    await waitFor(() => expect(title()).toBe('10:30 PM – 6:15 AM'));

    fireEvent.click(screen.getByTestId('quiet-hours-toggle'));
    expect(title()).toBe('Quiet hours off');
    expect(screen.getByTestId('quiet-hours-subtitle').textContent).toBe('Notifications can arrive any time');
    expect(screen.queryByTestId('quiet-hours-start')).toBeNull();
    expect(screen.getByTestId('quiet-hours-toggle').getAttribute('aria-checked')).toBe('false');
    await waitFor(() => expect(written(fake).quietHoursEnabled).toBe('false'));

    fireEvent.click(screen.getByTestId('quiet-hours-toggle'));
    expect(title()).toBe('10:30 PM – 6:15 AM');
    expect((screen.getByTestId('quiet-hours-start') as HTMLInputElement).value).toBe('22:30');
    await waitFor(() => expect(written(fake).quietHoursEnabled).toBe('true'));
    expect(written(fake)).not.toHaveProperty('quietHoursStart');
  });

  it('stores every edit of a time at once, a cleared one as empty text read as midnight', async () => {
    const fake = fakeSettingsServices();
    openSettings(fake);
    await waitFor(() => expect(fake.services.loadPreferences).toHaveBeenCalledTimes(2));

    fireEvent.change(screen.getByTestId('quiet-hours-start'), { target: { value: '22:30' } });
    fireEvent.change(screen.getByTestId('quiet-hours-end'), { target: { value: '' } });

    expect(title()).toBe('10:30 PM – 12:00 AM');
    await waitFor(() => expect(written(fake)).toEqual({ quietHoursStart: '22:30', quietHoursEnd: '' }));
  });

  it.each([
    { read: 'the start-up read', held: 1 },
    { read: 'the read on opening Settings', held: 2 },
  ])('keeps a change made before $read arrived', async ({ held }) => {
    const fake = fakeSettingsServices({ preferences: { digestCadence: 'once_daily', quietHoursEnabled: false } });
    const read = deferred<Preferences>();
    const stored = fake.services.loadPreferences.getMockImplementation()!;
    fake.services.loadPreferences.mockImplementation(() =>
      fake.services.loadPreferences.mock.calls.length === held ? read.promise : stored(),
    );
    openSettings(fake);
    await waitFor(() => expect(fake.services.loadPreferences).toHaveBeenCalledTimes(2));

    fireEvent.click(screen.getByTestId('cadence-realtime'));
    await act(async () => read.resolve({ ...fake.state.preferences }));

    expect(checkedCadence()).toEqual(['cadence-realtime']);
    expect(title()).toBe('Quiet hours off');
  });

  it('keeps showing a change whose write failed', async () => {
    const fake = fakeSettingsServices();
    fake.services.setPreference.mockRejectedValueOnce('database is locked');
    openSettings(fake);
    await waitFor(() => expect(fake.services.loadPreferences).toHaveBeenCalledTimes(2));

    fireEvent.click(screen.getByTestId('cadence-once_daily'));
    await waitFor(() => expect(fake.services.setPreference).toHaveBeenCalled());
    expect(checkedCadence()).toEqual(['cadence-once_daily']);
  });
});

describe('Settings source rows', () => {
  it('lists Slack, Outlook and Jira & Confluence with what each is connected as', async () => {
    const fake = fakeSettingsServices({
      connections: [connection('slack', 'Acme'), { ...connection('jira', ''), status: 'error' }],
    });
    openSettings(fake);

    const rows = screen.getAllByTestId(/^settings-row-/);
    expect(rows.map(r => r.dataset.testid)).toEqual([
      'settings-row-slack',
      'settings-row-outlook',
      'settings-row-jira',
    ]);
    expect(rows.map(r => within(r).getByText(/^(Slack|Outlook|Jira & Confluence)$/).textContent)).toEqual([
      'Slack',
      'Outlook',
      'Jira & Confluence',
    ]);
    await waitFor(() => expect(status('slack')).toBe('Connected as Acme'));
    // Any record counts as connected, whatever its status; an empty name reads plainly.
    expect(status('jira')).toBe('Connected');
    expect(control('jira').textContent).toBe('Disconnect');
    expect(status('outlook')).toBe('Not connected');
    expect(control('outlook').textContent).toBe('Connect');
  });

  it('connects: busy while the sign-in runs, then records the connection and reads it back', async () => {
    const jira = rowConnector('jira', 'Acme Cloud');
    const signIn = deferred<{ connectorId: string; connectedAs: string }>();
    jira.connect.mockReturnValueOnce(signIn.promise);
    const fake = fakeSettingsServices({ connectors: { jira } });
    openSettings(fake);
    await waitFor(() => expect(fake.services.getConnection).toHaveBeenCalledTimes(3));

    fireEvent.click(control('jira'));
    expect(status('jira')).toBe('Connecting…');
    expect(control('jira').getAttribute('aria-disabled')).toBe('true');
    expect(drawn(control('jira'), 'cursor', 'opacity')).toEqual({ cursor: 'default', opacity: '0.6' });
    await waitFor(() => expect(jira.connect).toHaveBeenCalled());
    fireEvent.click(control('jira'));
    await act(async () => {});
    expect(jira.connect).toHaveBeenCalledTimes(1);

    signIn.resolve({ connectorId: 'jira', connectedAs: 'Acme Cloud' });
    await waitFor(() => expect(status('jira')).toBe('Connected as Acme Cloud'));
    expect(fake.services.upsertConnection).toHaveBeenCalledExactlyOnceWith(fake.db, {
      connectorId: 'jira',
      provider: 'jira',
      connectedAs: 'Acme Cloud',
      status: 'connected',
      connectedAt: '2024-03-01T12:00:00.000Z',
    });
    expect(status('jira')).toBe('Connected as Acme Cloud');
    expect(control('jira').textContent).toBe('Disconnect');
    expect(screen.queryByTestId('settings-error-jira')).toBeNull();
  });

  it('keeps a connect that finished while its first read of the record was still under way', async () => {
    const jira = rowConnector('jira', 'Acme Cloud');
    const fake = fakeSettingsServices({ connectors: { jira } });
    const firstRead = deferred<Connection | null>();
    const stored = fake.services.getConnection.getMockImplementation()!;
    let held = false;
    fake.services.getConnection.mockImplementation((db, id) => {
      if (id !== 'jira' || held) return stored(db, id);
      held = true;
      return firstRead.promise;
    });
    openSettings(fake);
    await waitFor(() => expect(held).toBe(true));

    fireEvent.click(control('jira'));
    await waitFor(() => expect(status('jira')).toBe('Connected as Acme Cloud'));
    // The slow read saw the store before the connect: it must not put "Not connected" back.
    await act(async () => firstRead.resolve(null));

    expect(status('jira')).toBe('Connected as Acme Cloud');
    expect(control('jira').textContent).toBe('Disconnect');
  });

  it.each([
    {
      thrown: new Error('Atlassian did not return an authorization code'),
      shown: 'Atlassian did not return an authorization code',
    },
    { thrown: 'OAuth callback timed out', shown: 'OAuth callback timed out' },
    { thrown: { code: 1 }, shown: 'Something went wrong connecting to Jira & Confluence' },
    { thrown: new Error(''), shown: 'Something went wrong connecting to Jira & Confluence' },
  ])('a failed connect throwing $thrown reads "$shown" and stores nothing', async ({ thrown, shown }) => {
    const jira = rowConnector('jira');
    jira.connect.mockRejectedValueOnce(thrown);
    const fake = fakeSettingsServices({ connectors: { jira } });
    openSettings(fake);

    fireEvent.click(control('jira'));

    expect((await screen.findByTestId('settings-error-jira')).textContent).toBe(shown);
    expect(status('jira')).toBe('Not connected');
    expect(control('jira').getAttribute('aria-disabled')).toBe('false');
    expect(fake.services.upsertConnection).not.toHaveBeenCalled();
  });

  it('shows the store error when the connection cannot be recorded', async () => {
    const slack = rowConnector('slack');
    const fake = fakeSettingsServices({ connectors: { slack } });
    fake.services.upsertConnection.mockRejectedValueOnce('database is locked');
    openSettings(fake);

    fireEvent.click(control('slack'));

    expect((await screen.findByTestId('settings-error-slack')).textContent).toBe('database is locked');
    expect(status('slack')).toBe('Not connected');
  });

  it('disconnects: forgets the token, deletes the record and reads "Not connected"', async () => {
    const outlook = rowConnector('outlook');
    const forget = deferred<void>();
    outlook.disconnect.mockReturnValueOnce(forget.promise);
    const fake = fakeSettingsServices({
      connections: [connection('outlook', 'ana@example.test')],
      connectors: { outlook },
    });
    openSettings(fake);
    await waitFor(() => expect(control('outlook').textContent).toBe('Disconnect'));

    fireEvent.click(control('outlook'));
    expect(status('outlook')).toBe('Connecting…');
    forget.resolve();
    await waitFor(() => expect(status('outlook')).toBe('Not connected'));

    expect(fake.services.deleteConnection).toHaveBeenCalledExactlyOnceWith(fake.db, 'outlook');
    expect(status('outlook')).toBe('Not connected');
    expect(control('outlook').textContent).toBe('Connect');
  });

  it('a failed disconnect keeps the record and the row connected, with the error below', async () => {
    const slack = rowConnector('slack');
    slack.disconnect.mockRejectedValueOnce({});
    const fake = fakeSettingsServices({ connections: [connection('slack', 'Acme')], connectors: { slack } });
    openSettings(fake);
    await waitFor(() => expect(status('slack')).toBe('Connected as Acme'));

    fireEvent.click(control('slack'));

    expect((await screen.findByTestId('settings-error-slack')).textContent).toBe(
      'Something went wrong connecting to Slack',
    );
    expect(status('slack')).toBe('Connected as Acme');
    expect(fake.services.deleteConnection).not.toHaveBeenCalled();
  });

  it('keeps the other rows usable while one connects', async () => {
    const slack = rowConnector('slack');
    const jira = rowConnector('jira', 'Acme Cloud');
    slack.connect.mockReturnValueOnce(new Promise(() => {}));
    const fake = fakeSettingsServices({ connectors: { slack, jira } });
    openSettings(fake);

    fireEvent.click(control('slack'));
    fireEvent.click(control('jira'));

    await waitFor(() => expect(status('jira')).toBe('Connected as Acme Cloud'));
    expect(status('slack')).toBe('Connecting…');
  });

  it('a row whose connector is not registered still shows, and Connect says why it cannot', async () => {
    const fake = fakeSettingsServices();
    openSettings(fake);

    fireEvent.click(control('outlook'));

    expect((await screen.findByTestId('settings-error-outlook')).textContent).toBe(
      'Outlook is not available in this version of Stillvane',
    );
    expect(fake.services.upsertConnection).not.toHaveBeenCalled();
  });
});

describe('Settings rows of sources that are not set up', () => {
  const notSetUp = (reason: string) => ({ setUp: false, clientId: '', relayUrl: '', reason });
  const reason = 'no client id: set client_id under [microsoft] in ~/.config/app/services.conf';

  it('say so, and offer a Connect that is disabled, with the reason as its tooltip', async () => {
    const outlook = rowConnector('outlook');
    const fake = fakeSettingsServices({ connectors: { outlook }, setup: { outlook: notSetUp(reason) } });
    openSettings(fake);
    await waitFor(() => expect(fake.services.getConnection).toHaveBeenCalledTimes(3));

    expect(status('outlook')).toBe('Not set up — add a client id (see README)');
    expect(control('outlook').textContent).toBe('Connect');
    expect(control('outlook').getAttribute('aria-disabled')).toBe('true');
    expect(drawn(control('outlook'), 'cursor', 'opacity')).toEqual({ cursor: 'not-allowed', opacity: '0.4' });
    expect(control('outlook').title).toBe(`Not set up — add a client id (see README)\n${reason}`);
    fireEvent.click(control('outlook'));
    await act(async () => {});
    expect(outlook.connect).not.toHaveBeenCalled();
    expect(screen.queryByTestId('settings-error-outlook')).toBeNull();
    // The other rows are as they were.
    expect(status('slack')).toBe('Not connected');
    expect(control('slack').getAttribute('aria-disabled')).toBe('false');
    expect(drawn(control('slack'), 'cursor', 'opacity')).toEqual({ cursor: 'pointer', opacity: '1' });
    expect(control('slack').title).toBe('');
  });

  it('keep a source that is connected as it is, so it can still be disconnected', async () => {
    const jira = rowConnector('jira');
    const fake = fakeSettingsServices({
      connections: [connection('jira', 'acme')],
      connectors: { jira },
      setup: { jira: notSetUp('no relay address') },
    });
    openSettings(fake);
    await waitFor(() => expect(status('jira')).toBe('Connected as acme'));
    expect(control('jira').getAttribute('aria-disabled')).toBe('false');
    expect(control('jira').title).toBe('');

    fireEvent.click(control('jira'));
    await waitFor(() => expect(status('jira')).toBe('Not set up — add a client id (see README)'));
    expect(jira.disconnect).toHaveBeenCalledTimes(1);
    expect(control('jira').getAttribute('aria-disabled')).toBe('true');
  });
});

describe('Cancel while a connect waits for the browser', () => {
  /** A Slack connector whose sign-in waits until `cancelConnect` calls it off, as the host's receiver does. */
  function waitingSlack() {
    const slack = rowConnector('slack');
    const fake = fakeSettingsServices({ connectors: { slack } });
    let callOff: () => void = () => {};
    slack.connect.mockImplementation(() => {
      fake.setWaiting('slack', true);
      return new Promise((_, reject) => {
        callOff = () => {
          fake.setWaiting('slack', false);
          reject(new ConnectCancelled());
        };
      });
    });
    fake.services.cancelConnect.mockImplementation(async () => callOff());
    return { slack, fake };
  }

  it('is offered only while connecting, and returns the row to "Not connected" with no error', async () => {
    const { slack, fake } = waitingSlack();
    openSettings(fake);
    await waitFor(() => expect(fake.services.getConnection).toHaveBeenCalledTimes(3));
    expect(screen.queryByTestId('settings-cancel-slack')).toBeNull();

    fireEvent.click(control('slack'));
    expect(status('slack')).toBe('Connecting…');
    const cancel = await screen.findByTestId('settings-cancel-slack');
    expect(cancel.tagName).toBe('BUTTON');
    expect(screen.queryByTestId('settings-cancel-outlook')).toBeNull();
    expect(slack.connect).toHaveBeenCalled();

    fireEvent.click(cancel);
    await waitFor(() => expect(status('slack')).toBe('Not connected'));
    expect(fake.services.cancelConnect).toHaveBeenCalledExactlyOnceWith('slack');
    expect(screen.queryByTestId('settings-error-slack')).toBeNull();
    expect(screen.queryByTestId('settings-cancel-slack')).toBeNull();
    expect(fake.services.upsertConnection).not.toHaveBeenCalled();

    // A second Connect right after runs again.
    fireEvent.click(control('slack'));
    await waitFor(() => expect(slack.connect).toHaveBeenCalledTimes(2));
    expect(status('slack')).toBe('Connecting…');
  });

  it('is not offered while disconnecting', async () => {
    const outlook = rowConnector('outlook');
    outlook.disconnect.mockReturnValueOnce(new Promise(() => {}));
    const fake = fakeSettingsServices({ connections: [connection('outlook', 'ana')], connectors: { outlook } });
    openSettings(fake);
    await waitFor(() => expect(status('outlook')).toBe('Connected as ana'));

    fireEvent.click(control('outlook'));
    expect(status('outlook')).toBe('Connecting…');
    expect(screen.queryByTestId('settings-cancel-outlook')).toBeNull();
  });

  it('shows why, when the wait could not be ended', async () => {
    const { fake } = waitingSlack();
    fake.services.cancelConnect.mockRejectedValueOnce('Command cancel_oauth_callback not found');
    openSettings(fake);

    fireEvent.click(control('slack'));
    fireEvent.click(await screen.findByTestId('settings-cancel-slack'));

    expect((await screen.findByTestId('settings-error-slack')).textContent).toBe(
      'Command cancel_oauth_callback not found',
    );
    expect(status('slack')).toBe('Connecting…');
  });

  it('is gone once the redirect has arrived, while the exchange still runs', async () => {
    const slack = rowConnector('slack', 'ana');
    const fake = fakeSettingsServices({ connectors: { slack } });
    const exchange = deferred<{ connectorId: string; connectedAs: string }>();
    slack.connect.mockImplementation(() => {
      fake.setWaiting('slack', true);
      return exchange.promise;
    });
    openSettings(fake);

    fireEvent.click(control('slack'));
    await screen.findByTestId('settings-cancel-slack');

    // The browser's redirect arrives; the code exchange and token storage are still under way.
    act(() => fake.setWaiting('slack', false));
    expect(screen.queryByTestId('settings-cancel-slack')).toBeNull();
    expect(status('slack')).toBe('Connecting…');
    // Another source's wait says nothing about this row.
    act(() => fake.setWaiting('outlook', true));
    expect(screen.queryByTestId('settings-cancel-slack')).toBeNull();

    await act(async () => exchange.resolve({ connectorId: 'slack', connectedAs: 'ana' }));
    await waitFor(() => expect(status('slack')).toBe('Connected as ana'));
    expect(screen.queryByTestId('settings-cancel-slack')).toBeNull();
    expect(fake.services.cancelConnect).not.toHaveBeenCalled();
  });
});
