// The connectors the page registers at start-up.
import { jiraConnector } from './jira/jira';
import { pageRegistry, registerMissingConnectors } from './registry';
import type { Connector } from './types';

/**
 * The built-in connectors, in the order the page lists them: Slack, Outlook, then Jira & Confluence.
 * Each source's module adds its connector here when it lands.
 */
export function builtInConnectors(): Connector[] {
  return [jiraConnector];
}

/** Registers the built-in connectors that are not registered yet; running it twice is harmless. */
export function registerBuiltInConnectors(connectors: readonly Connector[] = builtInConnectors()): void {
  registerMissingConnectors(pageRegistry, connectors);
}
