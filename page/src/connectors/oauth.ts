// OAuth client helpers shared by the connectors: PKCE, state, base64url, JWT payloads, URLs.
import type { PkcePair } from './types';

/** A source of cryptographically secure random bytes; injectable so tests can fix the bytes. */
export type RandomBytes = (length: number) => Uint8Array;

export const secureRandomBytes: RandomBytes = length => crypto.getRandomValues(new Uint8Array(length));

/** Unpadded base64url (RFC 4648 §5) of `bytes`. */
export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The S256 challenge of a verifier: base64url of the SHA-256 of its UTF-8 bytes. */
export async function pkceChallenge(codeVerifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(codeVerifier));
  return base64UrlEncode(new Uint8Array(digest));
}

/** A fresh PKCE pair from 32 random bytes (RFC 7636, method "S256"). */
export async function createPkcePair(randomBytes: RandomBytes = secureRandomBytes): Promise<PkcePair> {
  const codeVerifier = base64UrlEncode(randomBytes(32));
  return { codeVerifier, codeChallenge: await pkceChallenge(codeVerifier) };
}

/** A fresh OAuth state: 16 random bytes as 22 base64url characters. */
export function createOAuthState(randomBytes: RandomBytes = secureRandomBytes): string {
  return base64UrlEncode(randomBytes(16));
}

export const MALFORMED_JWT = 'Malformed JWT: no payload segment';

/**
 * The parsed payload of a JWT. Only reads it: the signature, header and expiry are not checked,
 * so callers must take nothing from it that grants access.
 */
export function decodeJwtPayload(token: string): unknown {
  const segment = token.split('.')[1];
  if (!segment) throw new Error(MALFORMED_JWT);
  const base64 = segment.replace(/-/g, '+').replace(/_/g, '/');
  const binary = atob(base64.padEnd(Math.ceil(base64.length / 4) * 4, '='));
  const bytes = Uint8Array.from(binary, char => char.charCodeAt(0));
  // Fatal decoding: a payload that is not UTF-8 is a broken token, not text to guess at.
  return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
}

/**
 * `base` with `params` set on its query one at a time, in the object's key order, so the query is
 * serialized by the URL standard's form-urlencoded rules (a space becomes "+").
 */
export function buildUrl(base: string, params: Readonly<Record<string, string>>): string {
  const url = new URL(base);
  for (const [name, value] of Object.entries(params)) url.searchParams.set(name, value);
  return url.toString();
}
