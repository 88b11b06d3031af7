// The link watcher: a click meant to open a link in a new window opens an outside address in the
// desktop's default browser instead, since the web view shows only the app.
import lists from '../../../host/shared/lists.json';
import type { Invoke } from './invoke';

export type Click = Pick<
  MouseEvent,
  'button' | 'ctrlKey' | 'shiftKey' | 'metaKey' | 'altKey' | 'defaultPrevented'
>;
export type Link = { href: string; target: string };

/**
 * The address `click` on `link` sends to the default browser, or null when the click is left to
 * the page. Only a primary click the page has not handled, without Meta or Alt, on a link for a
 * new window (or with Ctrl or Shift held) is taken, and only for an address the host will open.
 */
export function addressToOpen(click: Click, link: Link | null): string | null {
  if (click.defaultPrevented || click.button !== 0 || click.metaKey || click.altKey) return null;
  if (!link || !link.href) return null;
  if (!(link.target === '_blank' || click.ctrlKey || click.shiftKey)) return null;
  let url: URL;
  try {
    url = new URL(link.href);
  } catch {
    return null;
  }
  return lists.openerUrlPrefixes.some((prefix) => url.href.startsWith(prefix)) ? url.href : null;
}

/** Watches clicks that reach `target` and hands the ones it takes to the URL opener. */
export function watchLinks(target: EventTarget, invoke: Invoke): void {
  target.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    const url = addressToOpen(event as MouseEvent, link);
    if (url === null) return;
    event.preventDefault();
    // The click is taken either way; a refusal has no one on the page to tell.
    invoke('plugin:opener|open_url', { url }).catch(() => {});
  });
}
