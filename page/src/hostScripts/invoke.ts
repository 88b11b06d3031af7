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
 * Reads a long answer's body: lines, each a JSON array of some of the answer's elements in order
 * (JSON text holds no line break of its own), then a NUL and the failure text, empty when the
 * answer is whole. Each line is parsed as soon as it has come, most of them in place in the text
 * just read, so the page never holds the whole text beside its values.
 */
async function readAnswer(response: Response, parse: (text: string) => unknown): Promise<unknown[]> {
  if (!response.ok || !response.body) throw new Error(LOST_ANSWER);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  // A line is whole JSON once its line break has come; the line the NUL cuts off is parsed only
  // when the outcome says the answer is whole (after a failure it may end part-way).
  const values: unknown[] = [];
  const add = (line: string) => {
    const parsed = parse(line) as unknown[];
    for (let i = 0; i < parsed.length; i++) values.push(parsed[i]);
  };
  let pending = ''; // the start of a line that has not ended yet
  let outcome: string | null = null; // the text after the NUL, once it has come
  for (;;) {
    const { done, value } = await reader.read();
    const text = done ? decoder.decode() : decoder.decode(value, { stream: true });
    if (outcome !== null) {
      outcome += text;
    } else {
      const nul = text.indexOf('\0');
      const rows = nul >= 0 ? text.slice(0, nul) : text;
      if (nul >= 0) outcome = text.slice(nul + 1);
      let start = 0;
      for (let end = rows.indexOf('\n'); end >= 0; end = rows.indexOf('\n', start)) {
        add(start === 0 ? pending + rows.slice(0, end) : rows.slice(start, end));
        if (start === 0) pending = '';
        start = end + 1;
      }
      pending = start === 0 ? pending + rows : rows.slice(start);
    }
    if (done) break;
  }
  if (outcome === null) throw new Error(LOST_ANSWER);
  if (outcome !== '') throw new Error(outcome);
  if (pending !== '') add(pending);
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
