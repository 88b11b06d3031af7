import { describe, expect, it, vi } from 'vitest';
import { entryPoint, installInvoke, type Message, type MessageHandler } from './invoke';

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

function installed(answer: () => Promise<string> = async () => 'null') {
  const target = {};
  const { posted, texts, handler } = fakeHandler(answer);
  installInvoke(target, handler);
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
