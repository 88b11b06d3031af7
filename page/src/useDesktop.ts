// The app's place on the desktop beyond its window: the tray shows whether new mentions wait,
// and a click on one of its notifications brings Triage up.
import { useEffect, useRef } from 'react';
import { invokeHost } from './store/invokeHost';

export type DesktopServices = {
  /** Puts the tray into its attention state, or back to normal. */
  setTrayAttention(attention: boolean): Promise<void>;
};

export const defaultDesktopServices: DesktopServices = {
  setTrayAttention: async attention => {
    await invokeHost('set_tray_attention', { attention });
  },
};

const activationListeners = new Set<() => void>();

/**
 * Tells the mounted app that the user clicked a notification it raised: the host has brought
 * the window back by then, and the app shows Triage in it.
 */
export function notificationActivated(): void {
  for (const listener of [...activationListeners]) listener();
}

export type DesktopOptions = {
  /** How many new mentions wait in Triage. */
  waiting: number;
  /** Shows Triage; called when a notification is clicked. */
  onShowTriage: () => void;
};

/**
 * Keeps the tray's attention state in step with `waiting`: the host hears when it starts
 * (whatever a page before this one left) and whenever the count crosses zero, not at every change.
 */
export function useDesktop(
  { waiting, onShowTriage }: DesktopOptions,
  services: DesktopServices = defaultDesktopServices,
): void {
  const attention = waiting > 0;
  const told = useRef<boolean | null>(null);
  useEffect(() => {
    if (told.current === attention) return;
    told.current = attention;
    services.setTrayAttention(attention).catch(error => console.error('Tray state failed:', error));
  }, [attention, services]);

  const showTriage = useRef(onShowTriage);
  showTriage.current = onShowTriage;
  useEffect(() => {
    const listener = () => showTriage.current();
    activationListeners.add(listener);
    return () => {
      activationListeners.delete(listener);
    };
  }, []);
}
