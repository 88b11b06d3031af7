// The connectors the page knows, keyed by id, in the order they were registered.
import type { Connector } from './types';

export type ConnectorRegistry = {
  registerConnector(connector: Connector): void;
  getConnector(id: string): Connector | undefined;
  listConnectors(): Connector[];
};

export function duplicateConnectorMessage(id: string): string {
  return `Connector "${id}" is already registered`;
}

export function createConnectorRegistry(): ConnectorRegistry {
  // A Map keeps insertion order, which is the order syncs and views walk the connectors in.
  const connectors = new Map<string, Connector>();
  return {
    registerConnector(connector) {
      if (connectors.has(connector.id)) throw new Error(duplicateConnectorMessage(connector.id));
      connectors.set(connector.id, connector);
    },
    getConnector: id => connectors.get(id),
    listConnectors: () => [...connectors.values()],
  };
}

/**
 * Registers each connector whose id is not present yet, in the given order. Safe to run again:
 * a second start-up (or a hot reload) neither fails nor replaces what is registered.
 */
export function registerMissingConnectors(
  registry: Pick<ConnectorRegistry, 'registerConnector' | 'getConnector'>,
  connectors: readonly Connector[],
): void {
  for (const connector of connectors) {
    if (registry.getConnector(connector.id) === undefined) registry.registerConnector(connector);
  }
}

/** The page's one registry; it lives as long as the page. */
export const pageRegistry = createConnectorRegistry();
export const { registerConnector, getConnector, listConnectors } = pageRegistry;
