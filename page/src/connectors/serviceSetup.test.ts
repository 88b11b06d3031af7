import { afterEach, describe, expect, it, vi } from 'vitest';
import { recordingHost } from '../test/recordingHost';
import { loadServiceSetup, parseServiceSetup, sourceSetup } from './serviceSetup';

const SLACK = { setUp: true, clientId: '1.2', reason: null };
const MICROSOFT = { setUp: true, clientId: '6731de76-14a6-49ae-97bc-6eba6914391e', reason: null };
const ATLASSIAN = { setUp: true, clientId: 'a'.repeat(32), relayUrl: 'https://relay.test', reason: null };

describe('parseServiceSetup', () => {
  it("maps the host's registrations onto the connectors", () => {
    expect(parseServiceSetup({ slack: SLACK, microsoft: MICROSOFT, atlassian: ATLASSIAN })).toEqual({
      slack: { setUp: true, clientId: '1.2', relayUrl: '', reason: '' },
      outlook: { setUp: true, clientId: MICROSOFT.clientId, relayUrl: '', reason: '' },
      jira: { setUp: true, clientId: ATLASSIAN.clientId, relayUrl: 'https://relay.test', reason: '' },
    });
  });

  it.each([
    { name: 'the host says not set up', entry: { setUp: false, clientId: null, reason: 'no client id' }, reason: 'no client id' },
    { name: 'set up without a client id', entry: { setUp: true, clientId: '', reason: null }, reason: undefined },
    { name: 'a client id that is not text', entry: { setUp: true, clientId: 12, reason: null }, reason: undefined },
    { name: 'setUp not literally true', entry: { setUp: 'yes', clientId: '1.2', reason: null }, reason: undefined },
    { name: 'no entry', entry: undefined, reason: undefined },
  ])('a source is not set up when $name, and offers no client id', ({ entry, reason }) => {
    const slack = parseServiceSetup({ slack: entry, microsoft: MICROSOFT, atlassian: ATLASSIAN }).slack;
    expect(slack.setUp).toBe(false);
    expect(slack.clientId).toBe('');
    expect(slack.reason).toBe(reason ?? 'the program did not say how this source is set up');
  });

  it('Jira & Confluence needs the relay as well as its client id', () => {
    const { relayUrl: _, ...withoutRelay } = ATLASSIAN;
    expect(parseServiceSetup({ atlassian: withoutRelay }).jira.setUp).toBe(false);
  });
});

describe('loadServiceSetup', () => {
  afterEach(() => vi.restoreAllMocks());

  it('asks the host once and keeps its answer for the connectors', async () => {
    const host = recordingHost(() => ({ slack: SLACK, microsoft: { setUp: false, reason: 'no client id' }, atlassian: ATLASSIAN }));
    await loadServiceSetup(host.invoke);
    expect(host.calls).toEqual([{ cmd: 'services_config', args: undefined }]);
    expect(sourceSetup('slack').clientId).toBe('1.2');
    expect(sourceSetup('outlook')).toMatchObject({ setUp: false, reason: 'no client id' });
    expect(sourceSetup('jira').relayUrl).toBe('https://relay.test');
  });

  it('leaves every source not set up when the host cannot say, and tells the console', async () => {
    await loadServiceSetup(recordingHost(() => ({ slack: SLACK, microsoft: MICROSOFT, atlassian: ATLASSIAN })).invoke);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await loadServiceSetup(recordingHost(() => Promise.reject('Command services_config not found')).invoke);
    for (const id of ['slack', 'outlook', 'jira']) expect(sourceSetup(id).setUp).toBe(false);
    expect(logged).toHaveBeenCalledWith('Could not read which sources are set up:', 'Command services_config not found');
  });
});
