// The invoke entry point: the one way page code reaches the host. The host injects it into the
// app's page before any of the page's own scripts run.
import lists from '../../../host/shared/lists.json';

export type Message = { cmd: string; args: unknown; options: unknown };

/** WebKit's reply-capable message handler: takes the call as the JSON text of a `Message`,
 * resolves with the host's answer as JSON text, and rejects with the host's failure text. */
export type MessageHandler = { postMessage(message: string): Promise<string> };

export type Invoke = (cmd: string, args?: unknown, options?: unknown) => Promise<unknown>;
export type EntryPoint = { readonly invoke: Invoke };

const entryPointName = '__STILLVANE__';

/** The handler the host registered on this window. */
export function hostHandler(target: Window): MessageHandler {
  const webkit = (target as unknown as { webkit: { messageHandlers: Record<string, MessageHandler> } })
    .webkit;
  return webkit.messageHandlers[lists.messageHandler];
}

/**
 * Defines the entry point on `target`. It is frozen and can be neither replaced nor removed, so
 * page code cannot put itself between the page and the host.
 */
export function installInvoke(target: object, handler: MessageHandler): void {
  // Taken now: a page script that later replaces JSON.parse or JSON.stringify sees no call and
  // changes none.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const invoke: Invoke = (cmd, args = {}, options) => {
    // Sent as its JSON text, not as an object: WebKit hands an object message to the host with
    // its members in no particular order, and a request body must reach the wire in the order
    // the page wrote it.
    let text: string;
    try {
      text = stringify({ cmd, args: args ?? {}, options: options ?? null } satisfies Message);
    } catch (error) {
      return Promise.reject(error);
    }
    return handler.postMessage(text).then(parse);
  };
  Object.defineProperty(target, entryPointName, {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

/** The entry point installed on `target`, for the scripts injected after it. */
export function entryPoint(target: object): EntryPoint {
  return (target as Record<string, EntryPoint>)[entryPointName];
}
