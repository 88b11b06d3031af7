// Where the fake services listen and which app registrations they know. The whole-app build
// (e2e/build-e2e.sh) reads the same values, so the page and the fakes always agree.

export const HOST = '127.0.0.1';

/** One loopback port per service, so a connector that uses the wrong origin gets a 404. */
export const DEFAULT_PORTS = Object.freeze({
  slackWeb: 18080,
  slackApi: 18081,
  msLogin: 18082,
  graph: 18083,
  atlassianAuth: 18084,
  atlassianApi: 18085,
  relay: 18086,
});

export const SERVICES = Object.freeze(Object.keys(DEFAULT_PORTS));

/** The app registrations: client ids of the right shape and the redirect URIs registered with them. */
export const CLIENTS = Object.freeze({
  slack: { clientId: '73618204591736.52840193746120', redirectUri: 'http://127.0.0.1:17652/callback' },
  microsoft: { clientId: '6731de76-14a6-49ae-97bc-6eba6914391e', redirectUri: 'http://localhost:17653/callback' },
  atlassian: { clientId: 'Xb3kL9mQ2vR7tY4wZ8nP1cF6hJ0dS5gA', redirectUri: 'http://localhost:17654/callback' },
});

/** A short background poll, so whole-app tests can watch a few polls go by. */
export const E2E_POLL_INTERVAL_MS = 3000;

export function originsFor(ports, host = HOST) {
  return Object.fromEntries(SERVICES.map(service => [service, `http://${host}:${ports[service]}`]));
}

/** The build-time settings of a page that talks to the fakes at `origins`. */
export function buildSettings(origins = originsFor(DEFAULT_PORTS)) {
  return {
    STILLVANE_SLACK_WEB_ORIGIN: origins.slackWeb,
    STILLVANE_SLACK_API_ORIGIN: origins.slackApi,
    STILLVANE_MS_LOGIN_ORIGIN: origins.msLogin,
    STILLVANE_GRAPH_ORIGIN: origins.graph,
    STILLVANE_ATLASSIAN_AUTH_ORIGIN: origins.atlassianAuth,
    STILLVANE_ATLASSIAN_API_ORIGIN: origins.atlassianApi,
    STILLVANE_RELAY_URL: origins.relay,
    STILLVANE_SLACK_CLIENT_ID: CLIENTS.slack.clientId,
    STILLVANE_MS_CLIENT_ID: CLIENTS.microsoft.clientId,
    STILLVANE_ATLASSIAN_CLIENT_ID: CLIENTS.atlassian.clientId,
    STILLVANE_POLL_INTERVAL_MS: String(E2E_POLL_INTERVAL_MS),
  };
}
