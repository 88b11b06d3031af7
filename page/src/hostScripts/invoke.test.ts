import { describe, expect, it, vi } from 'vitest';
import { entryPoint, installInvoke, LOST_ANSWER, type FetchAnswer, type Message, type MessageHandler } from './invoke';

/** A handler that records what the page posted and answers with `answer` (or fails with it). */
function fakeHandler(answer: () => Promise<string>) {
  const posted: Message[] = [];
  const texts: string[] = [];
  const handler: MessageHandler = {
    postMessage(message) {
      texts.push(message);
      posted.push(JSON.parse(message) as Message);
      return answer();
    },
  };
  return { posted, texts, handler };
}

function installed(answer: () => Promise<string> = async () => 'null', fetchAnswer?: FetchAnswer) {
  const target = {};
  const { posted, texts, handler } = fakeHandler(answer);
  installInvoke(target, handler, fetchAnswer);
  return { target, posted, texts, invoke: entryPoint(target).invoke };
}

describe('the invoke entry point', () => {
  it('can be neither replaced, removed nor changed, and is not listed', () => {
    const { target } = installed();
    const descriptor = Object.getOwnPropertyDescriptor(target, '__STILLVANE__');
    expect(descriptor).toMatchObject({ writable: false, configurable: false, enumerable: false });
    expect(Object.isFrozen(descriptor?.value)).toBe(true);
    expect(Object.keys(target)).toEqual([]);

    const bridge = entryPoint(target) as { invoke: unknown };
    const original = bridge.invoke;
    expect(() => {
      (target as Record<string, unknown>).__STILLVANE__ = { invoke: () => 'mine' };
    }).toThrow(TypeError);
    expect(() => delete (target as Record<string, unknown>).__STILLVANE__).toThrow(TypeError);
    expect(() => Object.defineProperty(target, '__STILLVANE__', { value: {} })).toThrow(TypeError);
    expect(() => {
      bridge.invoke = () => 'mine';
    }).toThrow(TypeError);
    expect(entryPoint(target).invoke).toBe(original);
  });

  it.each([
    { call: ['cmd'], args: {}, options: null },
    { call: ['cmd', undefined, undefined], args: {}, options: null },
    { call: ['cmd', null, null], args: {}, options: null },
    { call: ['cmd', { db: 'sqlite:stillvane.db', values: [] }], args: { db: 'sqlite:stillvane.db', values: [] }, options: null },
    { call: ['cmd', { url: 'https://x.example/' }, { headers: { a: 'b' } }], args: { url: 'https://x.example/' }, options: { headers: { a: 'b' } } },
  ])('posts $call as args $args and options $options', async ({ call, args, options }) => {
    const { posted, invoke } = installed();
    await (invoke as (...a: unknown[]) => Promise<unknown>)(...call);
    expect(posted).toEqual([{ cmd: 'cmd', args, options }]);
  });

  it('posts the call as JSON text with every member in the order the page wrote it', async () => {
    const { texts, invoke } = installed();
    await invoke('http_post_json', { url: 'u', body: { grant_type: 'g', code: 'c', redirect_uri: 'r' } });
    expect(texts).toEqual([
      '{"cmd":"http_post_json","args":{"url":"u","body":{"grant_type":"g","code":"c","redirect_uri":"r"}},"options":null}',
    ]);
  });

  it('posts with the JSON.stringify there was before any page script ran, and rejects what has no JSON text', async () => {
    const { texts, invoke } = installed();
    const spy = vi.spyOn(JSON, 'stringify').mockReturnValue('"changed"');
    try {
      await invoke('cmd', { a: 1 });
    } finally {
      spy.mockRestore();
    }
    expect(texts).toEqual(['{"cmd":"cmd","args":{"a":1},"options":null}']);
    await expect(invoke('cmd', { n: 1n })).rejects.toThrow(TypeError);
    expect(texts).toHaveLength(1);
  });

  it.each([
    { text: 'null', value: null },
    { text: '"a text"', value: 'a text' },
    { text: '[3,17]', value: [3, 17] },
    { text: '{"code":"c1","state":null}', value: { code: 'c1', state: null } },
  ])('answers the JSON text $text with its value', async ({ text, value }) => {
    const { invoke } = installed(async () => text);
    await expect(invoke('cmd')).resolves.toEqual(value);
  });

  it('rejects with the failure exactly as the host gave it', async () => {
    const failure = new Error('Command nope not found');
    const { invoke } = installed(() => Promise.reject(failure));
    await expect(invoke('nope')).rejects.toBe(failure);
  });

  it('reads answers with the JSON.parse there was before any page script ran', async () => {
    const { invoke } = installed(async () => '{"secret":"s"}');
    const spy = vi.spyOn(JSON, 'parse').mockReturnValue('changed');
    try {
      await expect(invoke('cmd')).resolves.toEqual({ secret: 's' });
    } finally {
      spy.mockRestore();
    }
  });
});

describe('a long answer fetched from its address', () => {
  const address = 'stillvane://localhost/answer/0123456789abcdef0123456789abcdef';
  const encoder = new TextEncoder();
  /** A body that arrives in the given pieces of bytes. */
  const body = (pieces: Uint8Array[], status = 200) =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(controller) {
          for (const piece of pieces) controller.enqueue(piece);
          controller.close();
        },
      }),
      { status },
    );
  /** `text`'s bytes cut at every `every` bytes, so pieces end inside characters and rows. */
  const cut = (text: string, every: number) => {
    const bytes = encoder.encode(text);
    const pieces: Uint8Array[] = [];
    for (let i = 0; i < bytes.length; i += every) pieces.push(bytes.slice(i, i + every));
    return pieces;
  };
  const invokeWith = (fetchAnswer: FetchAnswer) => {
    const fetched: string[] = [];
    const { invoke } = installed(async () => address, url => {
      fetched.push(url);
      return fetchAnswer(url);
    });
    return { invoke, fetched };
  };

  const rows = [
    { id: 'a', n: 1, text: 'line\nbreak "quoted" — é 😀', none: null },
    { id: 'b', n: -9007199254740991, text: '\ud800 alone', none: null },
    { id: 'c', n: 2.5, text: '', none: null },
  ];
  // As the host writes it: lines, each a JSON array of some rows.
  const written = '[' + JSON.stringify(rows[0]) + ',' + JSON.stringify(rows[1]) + ']\n[' + JSON.stringify(rows[2]) + ']';

  it.each([1, 2, 7, 64, 100000])('reads the rows of a body that arrives %i bytes at a time', async every => {
    const { invoke, fetched } = invokeWith(async () => body(cut(written + '\0', every)));
    await expect(invoke('plugin:sql|select', {})).resolves.toEqual(rows);
    expect(fetched).toEqual([address]);
  });

  it.each([
    { what: 'a statement failing after some rows', text: written.slice(0, 40) + '\0integer overflow', reason: 'integer overflow' },
    { what: 'a failure text that holds line breaks', text: '[' + JSON.stringify(rows[0]) + ']\n[' + JSON.stringify(rows[1]).slice(0, 9) + '\0no\nsuch table', reason: 'no\nsuch table' },
    { what: 'a body cut off before its end', text: written, reason: LOST_ANSWER },
    { what: 'a body that is no JSON', text: '[{"id":\n,x]\0', reason: LOST_ANSWER },
    { what: 'a whole body whose last line is no JSON', text: '[1]\n[2,\0', reason: LOST_ANSWER },
  ])('fails with the host text for $what', async ({ text, reason }) => {
    const { invoke } = invokeWith(async () => body(cut(text, 5)));
    const failure = await invoke('plugin:sql|select', {}).then(() => null, (e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(reason);
  });

  it.each([
    { what: 'a refused fetch (an unknown or used address)', fetchAnswer: () => Promise.reject(new TypeError('Load failed')) },
    { what: 'a response that is not 200', fetchAnswer: async () => body([encoder.encode('[]\0')], 404) },
    {
      what: 'a body that breaks off',
      fetchAnswer: async () =>
        new Response(new ReadableStream({ pull: controller => controller.error(new TypeError('Load failed')) })),
    },
  ])('fails as a lost answer for $what', async ({ fetchAnswer }) => {
    const { invoke } = invokeWith(fetchAnswer as FetchAnswer);
    await expect(invoke('plugin:sql|select', {})).rejects.toThrow(LOST_ANSWER);
  });

  it('answers a JSON text that merely holds the address as that text', async () => {
    const { invoke } = installed(async () => JSON.stringify(address), () => Promise.reject(new Error('fetched')));
    await expect(invoke('cmd')).resolves.toBe(address);
  });
});
