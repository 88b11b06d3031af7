// The OAuth connect sequence every connector runs, and the URL opener it sends the user through.
import { invokeHost as defaultInvokeHost, type InvokeHost } from '../store/invokeHost';
import { createOAuthState, createPkcePair, type RandomBytes, secureRandomBytes } from './oauth';
import { saveTokenRecord, tokenService } from './tokenRecord';
import type { ConnectResult, PkcePair, TokenRecord } from './types';

export const OAUTH_STATE_MISMATCH = 'OAuth state mismatch — possible CSRF, aborting';

/** How the host answers a loopback wait that the user called off. */
export const OAUTH_WAIT_CANCELLED = 'Cancelled waiting for the OAuth redirect';

/** A connect the user called off: nothing went wrong, so nothing is shown as an error. */
export class ConnectCancelled extends Error {
  constructor() {
    super(OAUTH_WAIT_CANCELLED);
    this.name = 'ConnectCancelled';
  }
}

// The loopback port of each connector that is waiting for the browser, so its wait can be ended.
const waitingPorts = new Map<string, number>();

/** Told when a connector starts waiting for the browser (`true`) and when that wait ends (`false`). */
export type WaitingListener = (connectorId: string, waiting: boolean) => void;

const waitingListeners = new Set<WaitingListener>();

/**
 * Calls `listener` each time a connector starts or stops waiting for the browser, so a Cancel
 * can be offered exactly while cancelling still ends something. Returns the unsubscribe.
 */
export function onWaitingChange(listener: WaitingListener): () => void {
  waitingListeners.add(listener);
  return () => {
    waitingListeners.delete(listener);
  };
}

function setWaiting(connectorId: string, port: number | null): void {
  if (port === null) waitingPorts.delete(connectorId);
  else waitingPorts.set(connectorId, port);
  for (const listener of [...waitingListeners]) {
    // A listener that fails must neither break the connect nor keep the others uninformed.
    try {
      listener(connectorId, port !== null);
    } catch (failure) {
      console.error('A waiting listener failed:', failure);
    }
  }
}

/**
 * Ends a connector's wait for the browser at once and frees its port; the connect then fails
 * with `ConnectCancelled`. Does nothing when the connector is not waiting (any more).
 */
export async function cancelConnect(connectorId: string, invokeHost: InvokeHost = defaultInvokeHost): Promise<void> {
  const port = waitingPorts.get(connectorId);
  if (port !== undefined) await invokeHost('cancel_oauth_callback', { port });
}

/** "Slack did not return an authorization code", and likewise for each provider. */
export function missingCodeMessage(provider: string): string {
  return `${provider} did not return an authorization code`;
}

/** Opens `url` in the user's default browser; resolves once the opener has accepted it. */
export async function openInBrowser(url: string, invokeHost: InvokeHost = defaultInvokeHost): Promise<void> {
  // No `with`: the opener picks the user's default browser.
  await invokeHost('plugin:opener|open_url', { url });
}

export type AuthorizationRequest = {
  /** The loopback port the provider redirects to. */
  port: number;
  authorizeUrl: string;
  /** The state sent in `authorizeUrl`; the redirect must carry exactly this text back. */
  state: string;
  /** The provider's name in the missing-code message: "Slack", "Microsoft", "Atlassian". */
  provider: string;
};

/**
 * Sends the user to the authorize page and waits for the redirect's code. Checks the code before
 * the state, so a redirect that carries neither reports the missing code.
 */
export async function awaitAuthorizationCode(
  request: AuthorizationRequest,
  invokeHost: InvokeHost = defaultInvokeHost,
): Promise<string> {
  // The listener has to be up before the browser can reach it, so the wait starts first and
  // is only awaited after the browser has been sent.
  const callback = invokeHost('await_oauth_callback', { port: request.port });
  // If the opener fails, the wait is abandoned; its later rejection (the receiver's time-out)
  // must not surface as an unhandled rejection.
  callback.catch(() => {});
  await openInBrowser(request.authorizeUrl, invokeHost);
  const { code, state } = await callback.catch(failure => {
    throw failure === OAUTH_WAIT_CANCELLED ? new ConnectCancelled() : failure;
  });
  if (code === null || code === '') throw new Error(missingCodeMessage(request.provider));
  if (state !== request.state) throw new Error(OAUTH_STATE_MISMATCH);
  return code;
}

/** What a connector's code exchange yields: the record to store and the account name. */
export type ExchangeResult = { record: TokenRecord; connectedAs: string };

export type ConnectFlow = {
  connectorId: string;
  port: number;
  provider: string;
  /** Whether the flow uses PKCE; a pair is then made before the state. */
  usePkce: boolean;
  buildAuthorizeUrl(state: string, pkce: PkcePair | null): string;
  /** Trades the code for tokens; fails with the service's error text or the connector's fallback. */
  exchange(code: string, pkce: PkcePair | null): Promise<ExchangeResult>;
};

export type ConnectDeps = { invokeHost?: InvokeHost; randomBytes?: RandomBytes };

/**
 * Runs the whole connect: authorize in the browser, exchange the code, store the token record.
 * Nothing is stored unless every earlier step succeeded.
 */
export async function runConnectSequence(
  flow: ConnectFlow,
  { invokeHost = defaultInvokeHost, randomBytes = secureRandomBytes }: ConnectDeps = {},
): Promise<ConnectResult> {
  const pkce = flow.usePkce ? await createPkcePair(randomBytes) : null;
  const state = createOAuthState(randomBytes);
  const authorizeUrl = flow.buildAuthorizeUrl(state, pkce);
  setWaiting(flow.connectorId, flow.port);
  let code: string;
  try {
    code = await awaitAuthorizationCode(
      { port: flow.port, authorizeUrl, state, provider: flow.provider },
      invokeHost,
    );
  } finally {
    // The redirect has arrived (or the wait failed): from here on there is nothing to cancel.
    setWaiting(flow.connectorId, null);
  }
  const { record, connectedAs } = await flow.exchange(code, pkce);
  await saveTokenRecord(tokenService(flow.connectorId), record, invokeHost);
  return { connectorId: flow.connectorId, connectedAs };
}
