// One mention in full over the Triage view, with the reply box and the ways to be done with it.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type MutableRefObject } from 'react';
import type { Mention } from '../../store/types';
import { errorText } from '../errorText';
import { SnoozeMenu } from '../snooze/SnoozeMenu';
import { relativeTime } from '../theme/relativeTime';
import { SourceBadge } from '../theme/SourceBadge';

type MentionDrawerProps = {
  mention: Mention;
  onClose: () => void;
  /** Posts the reply; a rejection is shown in the drawer, which stays open. */
  onSend: (mention: Mention, text: string) => Promise<unknown> | void;
  /** Asks for the snooze menu (the drawer shows it while `snoozeMenuOpen`). */
  onSnooze: (id: string) => void;
  onDismiss: (id: string) => void;
  /** The snooze menu's state and its outcomes. */
  snoozeMenuOpen?: boolean;
  onSnoozeUntil?: (id: string, until: Date) => void;
  onCloseSnoozeMenu?: () => void;
  /** Keeps what is typed in the reply box: at most once a second while typing, and on closing. */
  onDraftChange?: (id: string, text: string) => void;
  /**
   * Filled with a way to write what is typed at once, for the actions that take the mention away
   * (from here or from a key), so that the state they replace holds the latest text.
   */
  flushRef?: MutableRefObject<(() => void) | null>;
  /** Offered for a mention that is not waiting in Triage: sets it back to new. */
  onMoveToTriage?: (id: string) => void;
  /** The moment the "Posted …" time is measured against; read when the drawer renders. */
  now?: Date;
};

/** How often, at most, the reply being typed is written to the store. */
export const DRAFT_WRITE_MS = 1000;

const FOCUSABLE = 'button:not(:disabled), textarea:not(:disabled), input:not(:disabled), [href], [tabindex]:not([tabindex="-1"])';

const NOT_BUILT = 'Needs the AI drafting backend — not built yet';
const TONES = ['Brief', 'Friendly', 'Formal'] as const;

function CloseCross() {
  return (
    <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3 3l10 10M13 3L3 13" stroke="var(--ink-muted)" strokeWidth={2} strokeLinecap="round" fill="none" />
    </svg>
  );
}

function Sparkle() {
  return (
    <svg
      width={13}
      height={13}
      viewBox="0 0 24 24"
      aria-hidden="true"
      fill="none"
      stroke="var(--accent)"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d="M12 2v5M12 17v5M2 12h5M17 12h5M4.9 4.9l3.5 3.5M15.6 15.6l3.5 3.5M4.9 19.1l3.5-3.5M15.6 8.4l3.5-3.5" />
    </svg>
  );
}

export function MentionDrawer({
  mention,
  onClose,
  onSend,
  onSnooze,
  onDismiss,
  snoozeMenuOpen = false,
  onSnoozeUntil = () => {},
  onCloseSnoozeMenu = () => {},
  onDraftChange = () => {},
  onMoveToTriage,
  flushRef,
  now = new Date(),
}: MentionDrawerProps) {
  const [reply, setReply] = useState(mention.draftReply ?? '');
  const panel = useRef<HTMLElement>(null);
  const replyBox = useRef<HTMLTextAreaElement>(null);
  const snoozeButton = useRef<HTMLButtonElement>(null);

  // The reply as typed goes to the store at most once a second, and whatever is left when the
  // drawer goes; a send that is under way or done holds it back, since the send clears the draft.
  const draft = useRef({
    timer: null as ReturnType<typeof setTimeout> | null,
    written: mention.draftReply ?? '',
    pending: null as string | null,
    held: false,
  });
  const latestDraftChange = useRef(onDraftChange);
  latestDraftChange.current = onDraftChange;
  const flushDraft = () => {
    const d = draft.current;
    if (d.timer !== null) clearTimeout(d.timer);
    d.timer = null;
    if (d.pending === null || d.held) return;
    const text = d.pending;
    d.pending = null;
    if (text === d.written) return;
    d.written = text;
    latestDraftChange.current(mention.id, text);
  };
  const typed = (text: string) => {
    setReply(text);
    const d = draft.current;
    d.pending = text;
    d.timer ??= setTimeout(flushDraft, DRAFT_WRITE_MS);
  };
  const flushOnUnmount = useRef(flushDraft);
  flushOnUnmount.current = flushDraft;
  useEffect(() => {
    if (flushRef) flushRef.current = () => flushOnUnmount.current();
    return () => {
      if (flushRef) flushRef.current = null;
      flushOnUnmount.current();
    };
  }, [flushRef]);

  // Focus moves into the drawer when it opens: to the reply box, or to the snooze menu when the
  // drawer opened for it (the menu takes the focus itself).
  useLayoutEffect(() => {
    if (!panel.current?.contains(document.activeElement)) replyBox.current?.focus();
    // Only on opening; the drawer is keyed by mention.
  }, []);

  // When the menu goes without a choice, the focus goes back to the control that opened it.
  const menuWasOpen = useRef(snoozeMenuOpen);
  useEffect(() => {
    if (menuWasOpen.current && !snoozeMenuOpen) {
      const active = document.activeElement;
      if (active === null || active === document.body || !panel.current?.contains(active)) snoozeButton.current?.focus();
    }
    menuWasOpen.current = snoozeMenuOpen;
  }, [snoozeMenuOpen]);

  /** Esc closes, and Tab goes round the drawer's controls without leaving it. */
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key === 'Escape' && !event.defaultPrevented) {
      event.preventDefault();
      onClose();
      return;
    }
    if (event.key !== 'Tab' || !panel.current) return;
    // In document order, whatever order the selector engine hands them over in.
    const controls = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)]
      .filter(element => element.getAttribute('aria-hidden') !== 'true')
      .sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
    if (controls.length === 0) return;
    const first = controls[0];
    const last = controls[controls.length - 1];
    const active = document.activeElement;
    const inside = active instanceof HTMLElement && panel.current.contains(active);
    if (event.shiftKey && (active === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  };
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);
  // The disabled attribute only lands on the next render; this stops a second click in between.
  const inFlight = useRef(false);
  // A successful send closes the drawer before the send's own chain finishes.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const replyId = useId();

  const send = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSendError(null);
    setSending(true);
    // The send drops the draft; a write of it now would bring it back.
    if (draft.current.timer !== null) clearTimeout(draft.current.timer);
    draft.current.timer = null;
    draft.current.held = true;
    try {
      await onSend(mention, reply);
    } catch (error) {
      // Not sent: the text is still the draft, kept on closing as any other.
      draft.current.held = false;
      draft.current.pending = reply;
      if (mounted.current) setSendError(errorText(error, 'Failed to send'));
    } finally {
      inFlight.current = false;
      if (mounted.current) setSending(false);
    }
  };

  return (
    <>
      <div data-testid="drawer-scrim" className="drawer-scrim" onClick={onClose} />
      <aside
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={mention.contextTitle}
        data-testid="mention-drawer"
        data-mention-id={mention.id}
        className="drawer"
        onKeyDown={onKeyDown}
      >
        <header className="drawer-header">
          <SourceBadge source={mention.source} size={26} radius={8} />
          <span className="drawer-title">{mention.contextTitle}</span>
          <button
            type="button"
            aria-label="Close"
            data-testid="drawer-close"
            onClick={onClose}
            className="drawer-close"
          >
            <CloseCross />
          </button>
        </header>

        <div className="drawer-when">
          {mention.dueDate !== undefined ? (
            <span data-testid="drawer-due" className="pill drawer-due">
              Due {mention.dueDate}
            </span>
          ) : (
            <span data-testid="drawer-posted" className="drawer-posted">
              Posted {relativeTime(mention.createdAt, now)}
            </span>
          )}
        </div>

        <div className="section-label drawer-message-label">Original message</div>
        <div data-testid="drawer-message" className="drawer-message">
          <div className="drawer-message-author">{mention.author}</div>
          <div className="drawer-message-text">{mention.fullContext}</div>
        </div>

        <div className="drawer-reply-heading">
          <Sparkle />
          <label htmlFor={replyId} className="section-label">
            Suggested reply
          </label>
        </div>
        <textarea
          ref={replyBox}
          id={replyId}
          data-testid="drawer-reply"
          value={reply}
          onChange={event => typed(event.target.value)}
          onKeyDown={event => {
            if (event.key === 'Enter' && event.ctrlKey && !event.shiftKey && !event.altKey) {
              event.preventDefault();
              void send();
            }
          }}
          aria-keyshortcuts="Control+Enter"
          className="drawer-reply"
        />

        <div className="drawer-tones">
          {TONES.map(tone => (
            <span
              key={tone}
              className="chip chip-disabled"
              aria-disabled="true"
              title={NOT_BUILT}
              data-testid="drawer-tone"
            >
              {tone}
            </span>
          ))}
        </div>

        <div className="spacer" />

        {sendError !== null && (
          <div role="alert" data-testid="drawer-send-error" className="error-text drawer-send-error">
            {sendError}
          </div>
        )}

        <div className="drawer-buttons">
          <button
            type="button"
            data-testid="drawer-send"
            disabled={sending}
            onClick={() => void send()}
            className="drawer-button drawer-send"
          >
            {sending ? 'Sending…' : 'Send reply'}
          </button>
          <button
            type="button"
            disabled
            className="drawer-button drawer-regenerate btn-disabled"
            title={NOT_BUILT}
            data-testid="drawer-regenerate"
          >
            Regenerate
          </button>
        </div>

        <div className="drawer-links">
          {snoozeMenuOpen && (
            <SnoozeMenu
              onChoose={until => {
                flushDraft();
                onSnoozeUntil(mention.id, until);
              }}
              onClose={onCloseSnoozeMenu}
            />
          )}
          {mention.status !== 'new' && onMoveToTriage && (
            <button
              type="button"
              data-testid="drawer-move-to-triage"
              onClick={() => {
                onMoveToTriage(mention.id);
                // The button goes once the mention is back in Triage; its neighbour keeps the
                // keyboard's place in the drawer instead of the focus falling to the page.
                snoozeButton.current?.focus();
              }}
              className="drawer-link"
            >
              Move to Triage
            </button>
          )}
          <button
            ref={snoozeButton}
            type="button"
            data-testid="drawer-snooze"
            aria-haspopup="menu"
            aria-expanded={snoozeMenuOpen}
            onClick={() => (snoozeMenuOpen ? onCloseSnoozeMenu() : onSnooze(mention.id))}
            className="drawer-link"
          >
            Snooze
          </button>
          <button
            type="button"
            data-testid="drawer-dismiss"
            onClick={() => {
              // What is typed goes with the mention, so an undo brings it back as it was.
              flushDraft();
              onDismiss(mention.id);
            }}
            className="drawer-link"
          >
            Dismiss
          </button>
        </div>
      </aside>
    </>
  );
}
