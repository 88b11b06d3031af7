// The page's keys: one listener on the window turns key presses into the root's actions, through
// the pure map in keyMap.ts. Triage's own focus moves through the view's navigator.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import type { Mention } from '../../store/types';
import type { ViewName } from '../shell/viewName';
import type { TriageNavigator } from '../triage/TriageView';
import { commandFor, focusKind, type KeyCommand } from './keyMap';
import { KeySheet } from './KeySheet';

/** What the keys ask of the root. */
export type KeyActions = {
  openMention: (mention: Mention, options?: { focus?: 'reply' }) => void;
  dismiss: (id: string) => void;
  openSnoozeMenu: (id: string) => void;
  undo: () => void;
  openUrl: (mention: Mention) => void;
  selectView: (view: ViewName) => void;
  openSearch: () => void;
};

/** What the keys need to know of the root's state at the moment of the press. */
export type KeyState = {
  /** No key of the page's acts (the onboarding screen stands alone). */
  off?: boolean;
  activeView: ViewName;
  /** The mention the drawer shows, or null when it is closed. */
  drawerMention: Mention | null;
  /** A menu of the root's (the snooze menu) is open and takes the keys itself. */
  menuOpen: boolean;
};

/** How long `g` waits for the view's letter. */
export const GO_WAIT_MS = 1500;

export type Keys = {
  /** Give to TriageView as its `navigator`. */
  triage: RefObject<TriageNavigator>;
  /** The sheet of keys, while it is open; render it anywhere in the layout. */
  sheet: ReactNode;
};

export function useKeys(actions: KeyActions, state: KeyState): Keys {
  const triage = useRef<TriageNavigator>(null);
  const [sheetOpen, setSheetOpen] = useState(false);
  // Read by the one listener at each press, so it never needs attaching again.
  const latest = useRef({ actions, state, sheetOpen });
  latest.current = { actions, state, sheetOpen };
  const awaitingGo = useRef<number | null>(null);

  useEffect(() => {
    const stopAwaiting = () => {
      if (awaitingGo.current !== null) clearTimeout(awaitingGo.current);
      awaitingGo.current = null;
    };

    const run = (command: KeyCommand) => {
      const { actions: act, state: now } = latest.current;
      const nav = triage.current;
      const onTriage = now.activeView === 'triage';
      // The drawer's mention if it is open, else the focused card's.
      const target = now.drawerMention ?? (onTriage ? (nav?.focused() ?? null) : null);
      if (typeof command === 'object') return act.selectView(command.go);
      switch (command) {
        case 'await-go':
          awaitingGo.current = window.setTimeout(() => (awaitingGo.current = null), GO_WAIT_MS);
          return;
        case 'show-sheet':
          return setSheetOpen(true);
        case 'close-sheet':
          return setSheetOpen(false);
        case 'search':
          return act.openSearch();
        case 'undo':
          return act.undo();
        case 'next':
        case 'previous':
          // Behind an open drawer the cards stay where they are.
          if (onTriage && now.drawerMention === null) nav?.move(command === 'next' ? 1 : -1);
          return;
        case 'open':
          if (target !== null && now.drawerMention === null) act.openMention(target);
          return;
        case 'reply':
          if (target !== null) act.openMention(target, { focus: 'reply' });
          return;
        case 'open-url':
          if (target !== null) act.openUrl(target);
          return;
        case 'snooze':
          if (target !== null) act.openSnoozeMenu(target.id);
          return;
        case 'done':
          if (target === null) return;
          // From a card, the focus goes on to the next card before this one leaves the list;
          // from the drawer, the root opens the next mention itself.
          if (now.drawerMention === null && nav) {
            const next = nav.neighbour(target.id);
            if (next !== null) nav.focus(next);
          }
          return act.dismiss(target.id);
      }
    };

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      const { state: now, sheetOpen: sheet } = latest.current;
      if (now.off || (now.menuOpen && !sheet)) return;
      const command = commandFor(event, {
        focus: focusKind(document.activeElement),
        awaitingGo: awaitingGo.current !== null,
        sheetOpen: sheet,
      });
      // Whatever follows `g`, the wait for its letter is over.
      if (awaitingGo.current !== null && !['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) stopAwaiting();
      if (command === null) return;
      event.preventDefault();
      run(command);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      stopAwaiting();
    };
  }, []);

  return {
    triage,
    sheet: sheetOpen ? <KeySheet onClose={() => setSheetOpen(false)} /> : null,
  };
}
