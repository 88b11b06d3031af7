import { describe, expect, it } from 'vitest';
import type { Invoke } from './invoke';
import { installNotification } from './notification';

type Call = { cmd: string; args: unknown };

/** A host whose every answer for a command comes from `answers`; records each call. */
function fakeHost(answers: Record<string, () => Promise<unknown>>) {
  const calls: Call[] = [];
  const invoke: Invoke = (cmd, args) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    return answer ? answer() : Promise.resolve(null);
  };
  return { calls, invoke };
}

type Shown = EventTarget & {
  title: string;
  body: string;
  onclick: ((this: Shown, event: Event) => unknown) | null;
  onclose: ((this: Shown, event: Event) => unknown) | null;
};
type NotificationClass = {
  new (title: string, options?: NotificationOptions | null): Shown;
  readonly permission: string;
  requestPermission(): Promise<string>;
};

function installed(answers: Record<string, () => Promise<unknown>> = {}) {
  const target: { Notification?: NotificationClass } = {};
  const host = fakeHost(answers);
  installNotification(target, host.invoke);
  return { ...host, target, Notification: target.Notification as NotificationClass };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('Notification.permission', () => {
  it.each([
    { granted: true, permission: 'granted' },
    { granted: false, permission: 'denied' },
    { granted: null, permission: 'default' },
  ])('is $permission once the host answers $granted', async ({ granted, permission }) => {
    const { Notification, calls } = installed({
      'plugin:notification|is_permission_granted': async () => granted,
    });
    expect(Notification.permission).toBe('default');
    await settle();
    expect(Notification.permission).toBe(permission);
    expect(calls).toEqual([{ cmd: 'plugin:notification|is_permission_granted', args: undefined }]);
  });

  it('stays "default" when the host cannot say', async () => {
    const { Notification } = installed({
      'plugin:notification|is_permission_granted': () => Promise.reject(new Error('no service')),
    });
    await settle();
    expect(Notification.permission).toBe('default');
  });

  it('cannot be set by the page, nor can Notification be replaced', () => {
    const { Notification, target } = installed();
    expect(() => {
      (Notification as { permission: string }).permission = 'granted';
    }).toThrow(TypeError);
    expect(() => {
      target.Notification = class {} as unknown as NotificationClass;
    }).toThrow(TypeError);
    expect(() => delete target.Notification).toThrow(TypeError);
    expect(target.Notification).toBe(Notification);
  });
});

describe('Notification.requestPermission', () => {
  it.each([
    { answer: 'granted', permission: 'granted' },
    { answer: 'denied', permission: 'denied' },
    { answer: 'default', permission: 'default' },
    { answer: 'prompt', permission: 'default' },
    { answer: 'prompt-with-rationale', permission: 'default' },
  ])('answers $permission for the host\'s "$answer" and keeps it', async ({ answer, permission }) => {
    const { Notification, calls } = installed({
      'plugin:notification|is_permission_granted': async () => true,
      'plugin:notification|request_permission': async () => answer,
    });
    await settle();
    await expect(Notification.requestPermission()).resolves.toBe(permission);
    expect(Notification.permission).toBe(permission);
    expect(calls.map((c) => c.cmd)).toContain('plugin:notification|request_permission');
  });

  it('rejects with the host\'s failure and keeps the permission it had', async () => {
    const failure = new Error('Command plugin:notification|request_permission not allowed by ACL');
    const { Notification } = installed({
      'plugin:notification|is_permission_granted': async () => false,
      'plugin:notification|request_permission': () => Promise.reject(failure),
    });
    await settle();
    await expect(Notification.requestPermission()).rejects.toBe(failure);
    expect(Notification.permission).toBe('denied');
  });
});

describe('new Notification', () => {
  it.each([
    {
      options: { body: '2 new mentions', tag: 'digest' },
      sent: { body: '2 new mentions', tag: 'digest', title: 'Stillvane' },
      body: '2 new mentions',
    },
    { options: { title: 'from options', body: 'b' }, sent: { title: 'Stillvane', body: 'b' }, body: 'b' },
    { options: undefined, sent: { title: 'Stillvane' }, body: '' },
    { options: null, sent: { title: 'Stillvane' }, body: '' },
  ])('with options $options asks the host to notify with $sent', async ({ options, sent, body }) => {
    const { Notification, calls } = installed();
    const shown = new Notification('Stillvane', options);
    expect(shown).toMatchObject({ title: 'Stillvane', body });
    await settle();
    expect(calls.filter((c) => c.cmd === 'plugin:notification|notify')).toEqual([
      { cmd: 'plugin:notification|notify', args: { options: sent, id: 1 } },
    ]);
  });

  it('leaves a failed notify to the host: nothing is thrown at the page', async () => {
    const { Notification } = installed({
      'plugin:notification|notify': () => Promise.reject(new Error('no notification service')),
    });
    expect(() => new Notification('Stillvane', { body: 'b' })).not.toThrow();
    // An unhandled rejection here would fail the run.
    await settle();
  });
});

/** A host that keeps the page's await_events calls waiting until the test reports events. */
function reportingHost() {
  const waiting: ((events: unknown) => void)[] = [];
  const failing: ((reason: unknown) => void)[] = [];
  const installedHost = installed({
    'plugin:notification|await_events': () =>
      new Promise((resolve, reject) => {
        waiting.push(resolve);
        failing.push(reject);
      }),
  });
  return {
    ...installedHost,
    asked: () => installedHost.calls.filter((c) => c.cmd === 'plugin:notification|await_events').length,
    async report(...events: { id: number; event: string }[]) {
      waiting.shift()?.(events);
      failing.shift();
      await settle();
    },
    async fail(reason: unknown) {
      waiting.shift();
      failing.shift()?.(reason);
      await settle();
    },
  };
}

describe('a click on a desktop notification', () => {
  it("fires that notification's click listeners and onclick, with the notification as this", async () => {
    const host = reportingHost();
    const first = new host.Notification('one');
    const second = new host.Notification('two');
    const seen: string[] = [];
    for (const [name, n] of [['first', first], ['second', second]] as const) {
      n.addEventListener('click', (event) => seen.push(`${name} listener ${event.type} ${event.cancelable}`));
      n.onclick = function (event) {
        seen.push(`${name} onclick ${this === n} ${event.type}`);
      };
    }
    expect(host.calls.filter((c) => c.cmd === 'plugin:notification|notify').map((c) => c.args)).toEqual([
      { options: { title: 'one' }, id: 1 },
      { options: { title: 'two' }, id: 2 },
    ]);
    await host.report({ id: 2, event: 'click' });
    expect(seen.sort()).toEqual(['second listener click true', 'second onclick true click']);
  });

  it('keeps listening after each report, one waiting call at a time', async () => {
    const host = reportingHost();
    const n = new host.Notification('one');
    new host.Notification('two');
    expect(host.asked()).toBe(1);
    let clicks = 0;
    n.onclick = () => clicks++;
    await host.report({ id: 1, event: 'click' });
    await host.report({ id: 1, event: 'click' }, { id: 1, event: 'click' });
    expect(clicks).toBe(3);
    expect(host.asked()).toBe(3);
  });

  it('fires close when the server closes it; after that the notification hears nothing more', async () => {
    const host = reportingHost();
    const n = new host.Notification('one');
    const seen: string[] = [];
    n.onclick = () => seen.push('click');
    n.onclose = (event) => seen.push(`close ${event.cancelable}`);
    await host.report({ id: 1, event: 'close' }, { id: 1, event: 'click' });
    await host.report({ id: 1, event: 'click' });
    expect(seen).toEqual(['close false']);
  });

  it('ignores reports about notifications it does not know and handlers that are not functions', async () => {
    const host = reportingHost();
    const n = new host.Notification('one');
    (n as { onclick: unknown }).onclick = 'alert(1)';
    expect(n.onclick).toBeNull();
    await host.report({ id: 99, event: 'click' }, { id: 1, event: 'click' });
    expect(host.asked()).toBe(2);
  });

  it('stops asking a host that cannot report, and asks again with the next notification', async () => {
    const host = reportingHost();
    new host.Notification('one');
    await host.fail(new Error('Command plugin:notification|await_events not found'));
    expect(host.asked()).toBe(1);
    const n = new host.Notification('two');
    expect(host.asked()).toBe(2);
    let clicked = false;
    n.onclick = () => (clicked = true);
    await host.report({ id: 2, event: 'click' });
    expect(clicked).toBe(true);
  });
});
