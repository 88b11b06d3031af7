// The page's Notification object, standing in for the web view's own: notifications become
// desktop notifications sent by the host, and the permission is the host's. A click on the
// desktop notification comes back as the object's `click` event, a close as its `close` event.
import type { Invoke } from './invoke';

export type Permission = 'default' | 'granted' | 'denied';

/** The permission as the host reports it: true, false, or null while the user has not decided. */
export function permissionFromGranted(granted: unknown): Permission {
  return granted === true ? 'granted' : granted === false ? 'denied' : 'default';
}

/** The permission after a request. The states a service reports while it has not asked the user
 * yet read as "default" to the page; any other answer is taken as it is. */
export function permissionFromAnswer(answer: string): string {
  return answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
}

/** What the host reports about a notification it showed, by the number the page gave it. */
export type NotificationEvent = { id: number; event: 'click' | 'close' };

// Notifications the host may still report on. A server that never closes what it shows would
// otherwise keep every one alive; past this many, the oldest is let go.
const MAX_LIVE = 64;

type Handler = ((this: EventTarget, event: Event) => unknown) | null;

/** Defines `Notification` on `target`, read-only, and starts reading the permission from the host. */
export function installNotification(target: object, invoke: Invoke): void {
  let permission: string = 'default';
  invoke('plugin:notification|is_permission_granted')
    .then((granted) => {
      permission = permissionFromGranted(granted);
    })
    .catch(() => {});

  let lastId = 0;
  const live = new Map<number, EventTarget>();
  let listening = false;

  // One call waits at the host at a time, from the first notification on: its answer is how a
  // click reaches the page. A host that cannot report ends the wait until the next notification.
  function listen(): void {
    if (listening) return;
    listening = true;
    invoke('plugin:notification|await_events')
      .then((events) => {
        for (const { id, event } of events as NotificationEvent[]) {
          const notification = live.get(id);
          if (event === 'close') live.delete(id);
          notification?.dispatchEvent(new Event(event, { cancelable: event === 'click' }));
        }
        listening = false;
        listen();
      })
      .catch(() => {
        listening = false;
      });
  }

  class Notification extends EventTarget {
    title: string;
    body: string;
    #onclick: Handler = null;
    #onclose: Handler = null;

    constructor(title: string, options: NotificationOptions | null = {}) {
      super();
      this.title = title;
      this.body = options?.body ?? '';
      this.addEventListener('click', (event) => this.#onclick?.call(this, event));
      this.addEventListener('close', (event) => this.#onclose?.call(this, event));
      const id = ++lastId;
      live.set(id, this);
      if (live.size > MAX_LIVE) live.delete(live.keys().next().value as number);
      // Nothing on the page waits for the desktop: a notification that cannot be shown is lost.
      invoke('plugin:notification|notify', { options: { ...options, title }, id }).catch(() => {});
      listen();
    }

    get onclick(): Handler {
      return this.#onclick;
    }
    set onclick(handler: Handler) {
      this.#onclick = typeof handler === 'function' ? handler : null;
    }
    get onclose(): Handler {
      return this.#onclose;
    }
    set onclose(handler: Handler) {
      this.#onclose = typeof handler === 'function' ? handler : null;
    }

    static get permission(): string {
      return permission;
    }

    static async requestPermission(): Promise<string> {
      const answer = (await invoke('plugin:notification|request_permission')) as string;
      permission = permissionFromAnswer(answer);
      return permission;
    }
  }

  Object.defineProperty(target, 'Notification', {
    value: Notification,
    writable: false,
    configurable: false,
  });
}
