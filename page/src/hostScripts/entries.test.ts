// The three scripts as the host injects them: in order, into a window whose only way out is the
// host's message handler.
import { expect, it } from 'vitest';
import type { Message } from './invoke';

it('injected in order, the scripts call the host through the handler it registers', async () => {
  const posted: Message[] = [];
  const answers: Record<string, string> = { 'plugin:notification|is_permission_granted': 'true' };
  Object.assign(window, {
    webkit: {
      messageHandlers: {
        stillvane: {
          postMessage: async (text: string) => {
            const message = JSON.parse(text) as Message;
            posted.push(message);
            return answers[message.cmd] ?? 'null';
          },
        },
      },
    },
  });
  await import('./entries/invoke');
  await import('./entries/notification');
  await import('./entries/links');

  await expect(window.__STILLVANE__?.invoke('keychain_get', { service: 's', account: 'a' })).resolves.toBe(null);
  expect(window.Notification.permission).toBe('granted');
  new window.Notification('Stillvane', { body: 'b' });

  const link = Object.assign(document.createElement('a'), { href: 'https://example.com/', target: '_blank' });
  document.body.append(link);
  const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
  link.dispatchEvent(click);
  expect(click.defaultPrevented).toBe(true);

  expect(posted.map(({ cmd, args }) => ({ cmd, args }))).toEqual([
    { cmd: 'plugin:notification|is_permission_granted', args: {} },
    { cmd: 'keychain_get', args: { service: 's', account: 'a' } },
    { cmd: 'plugin:notification|notify', args: { options: { body: 'b', title: 'Stillvane' }, id: 1 } },
    { cmd: 'plugin:notification|await_events', args: {} },
    { cmd: 'plugin:opener|open_url', args: { url: 'https://example.com/' } },
  ]);
});
