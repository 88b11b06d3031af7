import { describe, expect, it } from 'vitest';
import { builtInConnectors } from './index';
import { createConnectorRegistry, registerMissingConnectors } from './registry';
import type { Connector } from './types';

function fakeConnector(id: string, name = id): Connector {
  return {
    id,
    name,
    connect: async () => ({ connectorId: id, connectedAs: name }),
    disconnect: async () => {},
    fetchMentions: async () => [],
    normalize: () => {
      throw new Error('not used');
    },
  };
}

const ids = (connectors: Connector[]) => connectors.map(c => c.id);

describe('connector registry', () => {
  it('lists connectors in registration order and finds them by id', () => {
    const registry = createConnectorRegistry();
    for (const id of ['slack', 'outlook', 'jira']) registry.registerConnector(fakeConnector(id));
    expect(ids(registry.listConnectors())).toEqual(['slack', 'outlook', 'jira']);
    expect(registry.getConnector('outlook')?.id).toBe('outlook');
    expect(registry.getConnector('teams')).toBeUndefined();
  });

  it('refuses a second connector with the same id and keeps the first', () => {
    const registry = createConnectorRegistry();
    registry.registerConnector(fakeConnector('slack'));
    registry.registerConnector(fakeConnector('outlook', 'Outlook'));
    expect(() => registry.registerConnector(fakeConnector('outlook', 'Impostor'))).toThrow(
      new Error('Connector "outlook" is already registered'),
    );
    expect(registry.getConnector('outlook')?.name).toBe('Outlook');
    expect(ids(registry.listConnectors())).toEqual(['slack', 'outlook']);
  });

  it('start-up registration can run again without failing or replacing anything', () => {
    const registry = createConnectorRegistry();
    const first = [fakeConnector('slack'), fakeConnector('outlook'), fakeConnector('jira')];
    registerMissingConnectors(registry, first);
    registerMissingConnectors(registry, [fakeConnector('slack'), fakeConnector('outlook'), fakeConnector('jira')]);
    expect(registry.listConnectors()).toEqual(first);
  });

  it('start-up registration adds connectors that arrived since, after the earlier ones', () => {
    const registry = createConnectorRegistry();
    registerMissingConnectors(registry, [fakeConnector('slack')]);
    registerMissingConnectors(registry, [fakeConnector('slack'), fakeConnector('outlook')]);
    expect(ids(registry.listConnectors())).toEqual(['slack', 'outlook']);
  });
});

describe('built-in connectors', () => {
  it('come as Slack, Outlook, then Jira & Confluence, under the names the sidebar shows', () => {
    expect(builtInConnectors().map(c => [c.id, c.name])).toEqual([
      ['slack', 'Slack'],
      ['outlook', 'Outlook'],
      ['jira', 'Jira & Confluence'],
    ]);
  });
});
