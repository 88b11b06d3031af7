// The invoke entry point: the one way page code reaches the host. The host injects it into the
// app's page before any of the page's own scripts run.
import lists from '../../../host/shared/lists.json';

export type Message = { cmd: string; args: unknown; options: unknown };

/** WebKit's reply-capable message handler: resolves with the host's answer as JSON text, and
 * rejects with the host's failure text. */
export type MessageHandler = { postMessage(message: Message): Promise<string> };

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
  // Taken now: a page script that later replaces JSON.parse sees no answer and changes none.
  const parse = JSON.parse;
  const invoke: Invoke = (cmd, args = {}, options) =>
    handler.postMessage({ cmd, args: args ?? {}, options: options ?? null }).then(parse);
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
