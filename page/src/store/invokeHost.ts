// The page's one way to the host: every host command, typed, through one wrapper.

export type OAuthCallback = { code: string | null; state: string | null };
export type SqlValue = string | number | boolean | null;

/** Every command the page calls, with its arguments and result. */
export type HostCommands = {
  keychain_get: { args: { service: string; account: string }; result: string | null };
  keychain_set: { args: { service: string; account: string; secret: string }; result: null };
  keychain_delete: { args: { service: string; account: string }; result: null };
  http_get_json: { args: { url: string; bearerToken?: string | null }; result: unknown };
  http_post_json: {
    args: { url: string; bearerToken?: string | null; body: unknown };
    result: unknown;
  };
  http_post_form: {
    args: { url: string; bearerToken?: string | null; form: Record<string, string> };
    result: unknown;
  };
  await_oauth_callback: { args: { port: number }; result: OAuthCallback };
  'plugin:sql|load': { args: { db: string }; result: string };
  'plugin:sql|execute': {
    args: { db: string; query: string; values: SqlValue[] };
    result: [number, number];
  };
  'plugin:sql|select': {
    args: { db: string; query: string; values: SqlValue[] };
    result: Record<string, SqlValue>[];
  };
  'plugin:sql|close': { args: { db: string }; result: boolean };
  'plugin:opener|open_url': { args: { url: string; with?: string }; result: null };
  'plugin:notification|is_permission_granted': { args: Record<string, never>; result: boolean | null };
};

type HostBridge = {
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
};

declare global {
  interface Window {
    __STILLVANE__?: HostBridge;
  }
}

export type InvokeHost = <K extends keyof HostCommands>(
  cmd: K,
  args?: HostCommands[K]['args'],
  options?: unknown,
) => Promise<HostCommands[K]['result']>;

/**
 * Calls a host command. Resolves with its JSON value; rejects with the host's failure text
 * itself, a plain string (the web view delivers it wrapped in an Error).
 */
export const invokeHost: InvokeHost = async (cmd, args, options) => {
  const bridge = window.__STILLVANE__;
  if (!bridge) throw 'The host bridge is not available';
  try {
    return (await bridge.invoke(cmd, args ?? {}, options)) as never;
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
};
