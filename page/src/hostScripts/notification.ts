// The page's Notification object, standing in for the web view's own: notifications become
// desktop notifications sent by the host, and the permission is the host's.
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

/** Defines `Notification` on `target`, read-only, and starts reading the permission from the host. */
export function installNotification(target: object, invoke: Invoke): void {
  let permission: string = 'default';
  invoke('plugin:notification|is_permission_granted')
    .then((granted) => {
      permission = permissionFromGranted(granted);
    })
    .catch(() => {});

  class Notification {
    title: string;
    body: string;

    constructor(title: string, options: NotificationOptions | null = {}) {
      this.title = title;
      this.body = options?.body ?? '';
      // Nothing on the page waits for the desktop: a notification that cannot be shown is lost.
      invoke('plugin:notification|notify', { options: { ...options, title } }).catch(() => {});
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
