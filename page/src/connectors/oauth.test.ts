import { describe, expect, it } from 'vitest';
import {
  base64UrlEncode,
  buildUrl,
  createOAuthState,
  createPkcePair,
  decodeJwtPayload,
  type RandomBytes,
} from './oauth';

const bytesOf = (text: string) => new TextEncoder().encode(text);
const base64UrlAlphabet = /^[A-Za-z0-9_-]+$/;

/** A random source that hands out fixed bytes and records how many were asked for. */
function fixedRandom(bytes: number[]) {
  const lengths: number[] = [];
  const source: RandomBytes = length => {
    lengths.push(length);
    return Uint8Array.from(bytes.slice(0, length));
  };
  return { source, lengths };
}

describe('base64UrlEncode', () => {
  it.each([
    { text: '', encoded: '' },
    { text: 'f', encoded: 'Zg' },
    { text: 'fo', encoded: 'Zm8' },
    { text: 'foo', encoded: 'Zm9v' },
    { text: 'foob', encoded: 'Zm9vYg' },
    { text: 'fooba', encoded: 'Zm9vYmE' },
    { text: 'foobar', encoded: 'Zm9vYmFy' },
  ])('$text → "$encoded" (RFC 4648 vectors, unpadded)', ({ text, encoded }) => {
    expect(base64UrlEncode(bytesOf(text))).toBe(encoded);
  });

  it('uses "-" and "_" where standard base64 has "+" and "/"', () => {
    expect(base64UrlEncode(Uint8Array.from([0xfb, 0xff, 0xbf]))).toBe('-_-_');
  });

  it('never yields "+", "/" or "=" for any byte value at any offset', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    for (let start = 0; start < 3; start++) {
      for (let cut = 0; cut < 3; cut++) {
        expect(base64UrlEncode(all.subarray(start, 256 - cut))).toMatch(base64UrlAlphabet);
      }
    }
  });
});

describe('createPkcePair', () => {
  it('matches the RFC 7636 Appendix B example for its random bytes', async () => {
    const random = fixedRandom([
      116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214,
      191, 240, 91, 88, 5, 88, 83, 132, 141, 121,
    ]);
    expect(await createPkcePair(random.source)).toEqual({
      codeVerifier: 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk',
      codeChallenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
    });
    expect(random.lengths).toEqual([32]);
  });

  it('makes a fresh 43-character verifier and challenge from the secure random source', async () => {
    const a = await createPkcePair();
    const b = await createPkcePair();
    for (const text of [a.codeVerifier, a.codeChallenge]) {
      expect(text).toHaveLength(43);
      expect(text).toMatch(base64UrlAlphabet);
    }
    expect(b.codeVerifier).not.toBe(a.codeVerifier);
  });
});

describe('createOAuthState', () => {
  it('is 16 random bytes as 22 base64url characters', () => {
    const random = fixedRandom(Array.from({ length: 16 }, () => 0xff));
    expect(createOAuthState(random.source)).toBe('_____________________w');
    expect(random.lengths).toEqual([16]);
  });

  it('differs between calls with the secure random source', () => {
    const state = createOAuthState();
    expect(state).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(createOAuthState()).not.toBe(state);
  });
});

describe('decodeJwtPayload', () => {
  const segment = (value: unknown) => base64UrlEncode(bytesOf(JSON.stringify(value)));

  it.each([
    // Payload lengths that need one, two and no "=" of padding once turned back into base64.
    { name: 'padding 2', payload: { a: 1 } },
    { name: 'padding 1', payload: { ab: 1 } },
    { name: 'padding 0', payload: { abc: 1 } },
    { name: 'non-ASCII text', payload: { name: 'Zoë Ångström 山田', preferred_username: 'zoe@example.com' } },
    { name: '"-" and "_" in the segment', payload: { s: '>>>???' } },
  ])('returns the payload object ($name)', ({ payload }) => {
    expect(decodeJwtPayload(`${segment({ alg: 'none' })}.${segment(payload)}.sig`)).toEqual(payload);
  });

  it('reads the second segment of a token without a signature', () => {
    expect(decodeJwtPayload(`header.${segment({ sub: 'x' })}`)).toEqual({ sub: 'x' });
  });

  it.each(['', 'no-dots-at-all', 'header..signature', 'header.'])('fails on %j with the malformed text', token => {
    expect(() => decodeJwtPayload(token)).toThrow(new Error('Malformed JWT: no payload segment'));
  });

  it.each([
    { name: 'not base64', token: 'h.%%%.s' },
    { name: 'not JSON', token: `h.${base64UrlEncode(bytesOf('not json'))}.s` },
    { name: 'not UTF-8', token: `h.${base64UrlEncode(Uint8Array.from([0x7b, 0xff, 0x7d]))}.s` },
  ])('fails when the payload is $name', ({ token }) => {
    expect(() => decodeJwtPayload(token)).toThrow();
  });
});

describe('buildUrl', () => {
  it('sets the parameters in order and serializes them form-urlencoded', () => {
    const url = buildUrl('https://slack.com/oauth/v2/authorize', {
      client_id: '123.456',
      user_scope: 'search:read,chat:write',
      redirect_uri: 'http://127.0.0.1:17652/callback',
      state: 'a b',
    });
    expect(url).toBe(
      'https://slack.com/oauth/v2/authorize?client_id=123.456&user_scope=search%3Aread%2Cchat%3Awrite' +
        '&redirect_uri=http%3A%2F%2F127.0.0.1%3A17652%2Fcallback&state=a+b',
    );
  });

  it('percent-encodes "$", "<", "@" and ">" and keeps "-", "_", "." and "*"', () => {
    expect(buildUrl('https://graph.example/v1.0/me', { $filter: 'a@b <c> -_.*' })).toBe(
      'https://graph.example/v1.0/me?%24filter=a%40b+%3Cc%3E+-_.*',
    );
  });
});
