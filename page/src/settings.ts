// Build-time settings, fixed when the page is built (see vite.config.ts). The client ids and the
// relay are not among them: the host decides those at start (connectors/serviceSetup.ts).
declare const __SLACK_WEB_ORIGIN__: string;
declare const __SLACK_API_ORIGIN__: string;
declare const __MS_LOGIN_ORIGIN__: string;
declare const __GRAPH_ORIGIN__: string;
declare const __ATLASSIAN_AUTH_ORIGIN__: string;
declare const __ATLASSIAN_API_ORIGIN__: string;
declare const __POLL_INTERVAL_MS__: string;

export const settings = {
  slackWebOrigin: __SLACK_WEB_ORIGIN__,
  slackApiOrigin: __SLACK_API_ORIGIN__,
  msLoginOrigin: __MS_LOGIN_ORIGIN__,
  graphOrigin: __GRAPH_ORIGIN__,
  atlassianAuthOrigin: __ATLASSIAN_AUTH_ORIGIN__,
  atlassianApiOrigin: __ATLASSIAN_API_ORIGIN__,
  pollIntervalMs: Number(__POLL_INTERVAL_MS__),
} as const;
