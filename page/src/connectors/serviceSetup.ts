// Which sources this copy of the program can sign in to. The host decides, from the build's
// client ids and the user's services.conf, and says so once at start; the page only follows.
import { invokeHost as defaultInvokeHost, type InvokeHost } from '../store/invokeHost';

/** What the Settings row of a source that cannot sign in says, and its disabled Connect's tooltip. */
export const NOT_SET_UP = 'Not set up — add a client id (see README)';

export type SourceSetup = {
  setUp: boolean;
  /** Empty unless set up. */
  clientId: string;
  /** The token-exchange relay's origin (Jira & Confluence only); empty unless set up. */
  relayUrl: string;
  /** Why the source is not set up: what is missing or wrong, and where. Empty when set up. */
  reason: string;
};

/** One entry per connector id. */
export type ServiceSetup = Record<string, SourceSetup>;

/** The host's name for each connector's registration, as services.conf groups them. */
const HOST_NAMES: Readonly<Record<string, string>> = { slack: 'slack', outlook: 'microsoft', jira: 'atlassian' };

const notSetUp = (reason: string): SourceSetup => ({ setUp: false, clientId: '', relayUrl: '', reason });

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/**
 * The page's reading of the host's answer. A source the answer does not describe as set up, with
 * a client id (and for Jira & Confluence a relay), is not set up.
 */
export function parseServiceSetup(answer: unknown): ServiceSetup {
  const setup: ServiceSetup = {};
  for (const [id, hostName] of Object.entries(HOST_NAMES)) {
    const entry =
      answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>)[hostName] : undefined;
    const fields = (entry ?? {}) as Record<string, unknown>;
    const clientId = text(fields.clientId);
    const relayUrl = text(fields.relayUrl);
    const complete = fields.setUp === true && clientId !== '' && (id !== 'jira' || relayUrl !== '');
    setup[id] = complete
      ? { setUp: true, clientId, relayUrl, reason: '' }
      : notSetUp(text(fields.reason) || 'the program did not say how this source is set up');
  }
  return setup;
}

let current: ServiceSetup = parseServiceSetup(null);

/**
 * Asks the host once which sources are set up and keeps the answer for the connectors and
 * Settings. If the host cannot say, no source is set up: a sign-in with an unknown id could only
 * end on the service's error page.
 */
export async function loadServiceSetup(invokeHost: InvokeHost = defaultInvokeHost): Promise<ServiceSetup> {
  try {
    current = parseServiceSetup(await invokeHost('services_config'));
  } catch (failure) {
    console.error('Could not read which sources are set up:', failure);
    current = parseServiceSetup(null);
  }
  return current;
}

/** The set-up of one connector, as the host last said. */
export function sourceSetup(id: string): SourceSetup {
  return current[id] ?? notSetUp('unknown source');
}
