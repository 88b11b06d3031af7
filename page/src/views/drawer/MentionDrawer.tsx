// One mention in full over the Triage view, with the reply box and the ways to be done with it.
import { useEffect, useId, useRef, useState } from 'react';
import type { Mention } from '../../store/types';
import { errorText } from '../errorText';
import { relativeTime } from '../theme/relativeTime';
import { SourceBadge } from '../theme/SourceBadge';

type MentionDrawerProps = {
  mention: Mention;
  onClose: () => void;
  /** Posts the reply; a rejection is shown in the drawer, which stays open. */
  onSend: (mention: Mention, text: string) => Promise<unknown> | void;
  onSnooze: (id: string) => void;
  onDismiss: (id: string) => void;
  /** The moment the "Posted …" time is measured against; read when the drawer renders. */
  now?: Date;
};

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

export function MentionDrawer({ mention, onClose, onSend, onSnooze, onDismiss, now = new Date() }: MentionDrawerProps) {
  const [reply, setReply] = useState(mention.draftReply ?? '');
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
    try {
      await onSend(mention, reply);
    } catch (error) {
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
        role="dialog"
        aria-label={mention.contextTitle}
        data-testid="mention-drawer"
        data-mention-id={mention.id}
        className="drawer"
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
          id={replyId}
          data-testid="drawer-reply"
          value={reply}
          onChange={event => setReply(event.target.value)}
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
          <button type="button" data-testid="drawer-snooze" onClick={() => onSnooze(mention.id)} className="drawer-link">
            Snooze
          </button>
          <button type="button" data-testid="drawer-dismiss" onClick={() => onDismiss(mention.id)} className="drawer-link">
            Dismiss
          </button>
        </div>
      </aside>
    </>
  );
}
