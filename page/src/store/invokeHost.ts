// The page's one way to the host: every host command, typed, through one wrapper.

export type OAuthCallback = { code: string | null; state: string | null };
export type SqlValue = string | number | boolean | null;
/**
 * How a run of one statement over many value lists went: how many ran (all of them written) and,
 * when one was refused, its index and the failure text a call for it alone would have given.
 */
export type BatchResult = { ran: number; refused: { index: number; error: string } | null };

/**
 * What a command answers with, by the name the host's command tables use for it. The host's
 * tests compare these names with its own, so both sides agree on every command and its answer.
 */
type Answers = {
  null: null;
  boolean: boolean;
  'boolean|null': boolean | null;
  string: string;
  'string|null': string | null;
  json: unknown;
  // Objects keyed by column name, or with `shape: 'arrays'` the names and then each row's values.
  rows: Record<string, SqlValue>[] | SqlValue[][];
  counts: [rowsAffected: number, lastInsertId: number];
  BatchResult: BatchResult;
  OAuthCallback: OAuthCallback;
};

// One row of the map: the arguments' type, carried for the type checker only, and the answer.
const takes = <Args,>() => <A extends keyof Answers>(answer: A) => ({ answer, args: undefined as unknown as Args });
type NoArgs = Record<string, never>;
type Target = { url: string; bearerToken?: string | null };
type Query = { db: string; query: string; values: SqlValue[] };
type Select = Query & { shape?: 'objects' | 'arrays' };

/**
 * Every host command, with its arguments and its answer. The notification commands that
 * only the host's injected Notification object sends are here too: they are the host's as well.
 */
export const hostCommands = {
  keychain_get: takes<{ service: string; account: string }>()('string|null'),
  keychain_set: takes<{ service: string; account: string; secret: string }>()('null'),
  keychain_delete: takes<{ service: string; account: string }>()('null'),
  http_get_json: takes<Target>()('json'),
  http_post_json: takes<Target & { body: unknown }>()('json'),
  http_post_form: takes<Target & { form: Record<string, string> }>()('json'),
  await_oauth_callback: takes<{ port: number }>()('OAuthCallback'),
  cancel_oauth_callback: takes<{ port: number }>()('null'),
  services_config: takes<NoArgs>()('json'),
  'plugin:sql|load': takes<{ db: string }>()('string'),
  'plugin:sql|execute': takes<Query>()('counts'),
  'plugin:sql|execute_batch': takes<{ db: string; query: string; values: SqlValue[][] }>()('BatchResult'),
  'plugin:sql|select': takes<Select>()('rows'),
  'plugin:sql|close': takes<{ db: string }>()('null'),
  'plugin:opener|open_url': takes<{ url: string; with?: string }>()('null'),
  'plugin:notification|is_permission_granted': takes<NoArgs>()('boolean|null'),
  'plugin:notification|request_permission': takes<NoArgs>()('string'),
  'plugin:notification|notify': takes<{ options: { title: string; body?: string }; id?: number }>()('null'),
  'plugin:notification|await_events': takes<NoArgs>()('json'),
  set_tray_attention: takes<{ attention: boolean }>()('null'),
} as const;

/** Every command the page calls, with its arguments and result. */
export type HostCommands = {
  [K in keyof typeof hostCommands]: {
    args: (typeof hostCommands)[K]['args'];
    result: Answers[(typeof hostCommands)[K]['answer']];
  };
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
