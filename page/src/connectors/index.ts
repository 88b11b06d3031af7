// The connectors the page registers at start-up.
import { jiraConnector } from './jira/jira';
import { outlookConnector } from './outlook/outlook';
import { pageRegistry, registerMissingConnectors } from './registry';
import { slackConnector } from './slack/slack';
import type { Connector } from './types';

/**
 * The built-in connectors, in the order the page lists them: Slack, Outlook, then Jira & Confluence.
 */
export function builtInConnectors(): Connector[] {
  return [slackConnector, outlookConnector, jiraConnector];
}

/** Registers the built-in connectors that are not registered yet; running it twice is harmless. */
export function registerBuiltInConnectors(connectors: readonly Connector[] = builtInConnectors()): void {
  registerMissingConnectors(pageRegistry, connectors);
}
