// The invoke entry point: the one way page code reaches the host. The host injects it into the
// app's page before any of the page's own scripts run.
import lists from '../../../host/shared/lists.json';

export type Message = { cmd: string; args: unknown; options: unknown };

/** WebKit's reply-capable message handler: takes the call as the JSON text of a `Message`,
 * resolves with the host's answer as JSON text, and rejects with the host's failure text. */
export type MessageHandler = { postMessage(message: string): Promise<string> };

export type Invoke = (cmd: string, args?: unknown, options?: unknown) => Promise<unknown>;
/** How the entry point fetches a long answer's body from the address the host answered with. */
export type FetchAnswer = (url: string) => Promise<Response>;
export type EntryPoint = { readonly invoke: Invoke };

const entryPointName = '__STILLVANE__';

/** The handler the host registered on this window. */
export function hostHandler(target: Window): MessageHandler {
  const webkit = (target as unknown as { webkit: { messageHandlers: Record<string, MessageHandler> } })
    .webkit;
  return webkit.messageHandlers[lists.messageHandler];
}

// A long answer is not handed over as one message: the host answers with the address of its body
// on the app's own scheme, and writes the body while the page reads it. No JSON text starts with
// the scheme, so that is how an address is told from a value.
const answerPrefix = `${lists.appScheme}://${lists.appHost}/`;
/** Why a long answer failed when its body could not be read to its end. */
export const LOST_ANSWER = 'internal error: the answer could not be read';

/**
 * Reads a long answer's body: a JSON array whose elements the host may separate by line breaks
 * (JSON text holds none of its own inside strings), then a NUL and the failure text, empty when
 * the answer is whole. The elements are parsed a stretch of lines at a time as the body arrives,
 * so the page never holds the whole text beside its values.
 */
async function readAnswer(response: Response, parse: (text: string) => unknown): Promise<unknown[]> {
  if (!response.ok || !response.body) throw new Error(LOST_ANSWER);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const values: unknown[] = [];
  let pending = '';
  let first = true;
  let outcome: string | null = null; // the text after the NUL, once it has come
  // `stretch` holds whole elements: "[a,b" at the start, ",c,d" after; `last` ends with "]".
  const take = (stretch: string, last: boolean) => {
    if (stretch === '') return;
    const text = first ? stretch + (last ? '' : ']') : '[' + stretch.slice(1) + (last ? '' : ']');
    first = false;
    const parsed = parse(text) as unknown[];
    for (let i = 0; i < parsed.length; i++) values.push(parsed[i]);
  };
  for (;;) {
    const { done, value } = await reader.read();
    const text = done ? decoder.decode() : decoder.decode(value, { stream: true });
    if (outcome !== null) {
      outcome += text;
    } else {
      const nul = text.indexOf('\0');
      if (nul >= 0) {
        // The rest of the rows is parsed only once the outcome is known: after a failure, what
        // came before it is no whole list.
        outcome = text.slice(nul + 1);
        pending += text.slice(0, nul);
      } else {
        // Looked for in the new text alone, so what is pending is not flattened to be searched.
        const cut = text.lastIndexOf('\n');
        if (cut >= 0) {
          take(pending + text.slice(0, cut), false);
          pending = text.slice(cut + 1);
        } else {
          pending += text;
        }
      }
    }
    if (done) break;
  }
  if (outcome === null) throw new Error(LOST_ANSWER);
  if (outcome !== '') throw new Error(outcome);
  take(pending, true);
  return values;
}

/**
 * Defines the entry point on `target`. It is frozen and can be neither replaced nor removed, so
 * page code cannot put itself between the page and the host.
 */
export function installInvoke(
  target: object,
  handler: MessageHandler,
  fetchAnswer: FetchAnswer = defaultFetch(),
): void {
  // Taken now: a page script that later replaces JSON.parse, JSON.stringify or fetch sees no call
  // and changes none.
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const answer = async (text: string): Promise<unknown> => {
    if (!text.startsWith(answerPrefix)) return parse(text);
    let response: Response;
    try {
      response = await fetchAnswer(text);
    } catch {
      throw new Error(LOST_ANSWER);
    }
    try {
      return await readAnswer(response, parse);
    } catch (error) {
      // A body cut off, or values that do not parse, fail as an answer that was lost.
      throw error instanceof Error && !(error instanceof SyntaxError) && !(error instanceof TypeError)
        ? error
        : new Error(LOST_ANSWER);
    }
  };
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
    return handler.postMessage(text).then(answer);
  };
  Object.defineProperty(target, entryPointName, {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

function defaultFetch(): FetchAnswer {
  const fetchNow = typeof fetch === 'function' ? fetch : null;
  return url =>
    fetchNow ? fetchNow(url, { cache: 'no-store', credentials: 'omit' }) : Promise.reject(new Error(LOST_ANSWER));
}

/** The entry point installed on `target`, for the scripts injected after it. */
export function entryPoint(target: object): EntryPoint {
  return (target as Record<string, EntryPoint>)[entryPointName];
}
