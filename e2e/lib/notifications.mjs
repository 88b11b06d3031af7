// The fake notification server played from a test: what it says it can do, and the user's click.
import { run } from './proc.mjs';

const DEST = ['--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications'];
/** What the fake offers unless a test says otherwise. */
export const DEFAULT_CAPABILITIES = ['body', 'body-markup', 'actions'];

const variantText = (texts) => `[${texts.map((t) => `'${t.replaceAll('\\', '\\\\').replaceAll("'", "\\'")}'`).join(', ')}]`;

/** Replaces the capabilities the server reports from now on. */
export async function setCapabilities(capabilities) {
  await run('gdbus', ['call', '--session', ...DEST, '--method', 'app.stillvane.e2e.FakeNotifications.SetCapabilities',
    '--', variantText(capabilities)]);
}

/**
 * Clicks action `key` of the open notification `id`, as the user does ("default": the notification
 * itself). Fails when the notification did not ask for that action.
 */
export async function invokeAction(id, key = 'default') {
  await run('gdbus', ['call', '--session', ...DEST, '--method', 'app.stillvane.e2e.FakeNotifications.InvokeAction',
    '--', String(id), key]);
}
