// Each connector's token record lives in the credential store, never in the database.
import { invokeHost as defaultInvokeHost, type InvokeHost } from '../store/invokeHost';
import type { TokenRecord } from './types';

export const TOKEN_ACCOUNT = 'oauth-token';

/** The credential-store service of a connector's entry. */
export function tokenService(connectorId: string): string {
  return `stillvane-${connectorId}`;
}

/** Compact JSON in the record's field order; fields without a value are left out. */
export function serializeTokenRecord(record: TokenRecord): string {
  const present = Object.entries(record).filter(([, value]) => value !== undefined && value !== null);
  return JSON.stringify(Object.fromEntries(present));
}

/** The stored record, or null when there is none. A stored text that is not JSON fails. */
export async function readTokenRecord<R extends TokenRecord = TokenRecord>(
  service: string,
  invokeHost: InvokeHost = defaultInvokeHost,
): Promise<R | null> {
  const secret = await invokeHost('keychain_get', { service, account: TOKEN_ACCOUNT });
  if (secret === null || secret === '') return null;
  return JSON.parse(secret) as R;
}

/** Stores the record, replacing any earlier one. */
export async function saveTokenRecord(
  service: string,
  record: TokenRecord,
  invokeHost: InvokeHost = defaultInvokeHost,
): Promise<void> {
  await invokeHost('keychain_set', {
    service,
    account: TOKEN_ACCOUNT,
    secret: serializeTokenRecord(record),
  });
}

/** Removes the record: this is all a disconnect does. */
export async function deleteTokenRecord(
  service: string,
  invokeHost: InvokeHost = defaultInvokeHost,
): Promise<void> {
  await invokeHost('keychain_delete', { service, account: TOKEN_ACCOUNT });
}
