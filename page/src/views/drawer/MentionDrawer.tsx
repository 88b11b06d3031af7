// One mention in full over the Triage view, with the reply box and the ways to be done with it.
import { useEffect, useId, useRef, useState, type CSSProperties } from 'react';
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

/** The sidebar's width: the scrim starts after it so the sidebar stays usable. */
const SIDEBAR_WIDTH = 240;
const NOT_BUILT = 'Needs the AI drafting backend — not built yet';
const TONES = ['Brief', 'Friendly', 'Formal'] as const;

const sectionLabel: CSSProperties = {
  fontSize: 11,
  fontWeight: 600,
  letterSpacing: 0.3,
  textTransform: 'uppercase',
  color: 'var(--ink-muted)',
};

const button: CSSProperties = {
  fontSize: 13,
  fontWeight: 600,
  padding: '9px 16px',
  borderRadius: 9,
  border: 'none',
  fontFamily: 'inherit',
};

const textButton: CSSProperties = {
  fontSize: 12,
  color: 'var(--ink-muted)',
  cursor: 'pointer',
  background: 'none',
  border: 'none',
  padding: 0,
  fontFamily: 'inherit',
};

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
      <div
        data-testid="drawer-scrim"
        onClick={onClose}
        style={{
          position: 'absolute',
          top: 0,
          bottom: 0,
          left: SIDEBAR_WIDTH,
          right: 0,
          background: 'oklch(20% 0.02 260 / 0.18)',
          zIndex: 1,
        }}
      />
      <aside
        role="dialog"
        aria-label={mention.contextTitle}
        data-testid="mention-drawer"
        data-mention-id={mention.id}
        style={{
          position: 'absolute',
          top: 0,
          right: 0,
          width: 460,
          height: '100%',
          zIndex: 1,
          background: 'oklch(99% 0.002 80)',
          boxShadow: '-8px 0 28px oklch(20% 0.02 260 / 0.14)',
          display: 'flex',
          flexDirection: 'column',
          padding: '26px 26px 24px',
          // A long message must stay reachable rather than push the buttons off the panel.
          overflowY: 'auto',
        }}
      >
        <header style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 18, flexShrink: 0 }}>
          <SourceBadge source={mention.source} size={26} radius={8} />
          <span style={{ flex: 1, minWidth: 0, fontSize: 13, fontWeight: 600, overflowWrap: 'anywhere' }}>
            {mention.contextTitle}
          </span>
          <button
            type="button"
            aria-label="Close"
            data-testid="drawer-close"
            onClick={onClose}
            style={{
              width: 16,
              height: 16,
              padding: 0,
              border: 'none',
              background: 'none',
              cursor: 'pointer',
              display: 'flex',
              flexShrink: 0,
            }}
          >
            <CloseCross />
          </button>
        </header>

        <div style={{ marginBottom: 18, flexShrink: 0 }}>
          {mention.dueDate !== undefined ? (
            <span
              data-testid="drawer-due"
              style={{
                display: 'inline-block',
                fontSize: 11,
                fontWeight: 600,
                padding: '3px 8px',
                borderRadius: 100,
                background: 'var(--overdue-bg)',
                color: 'var(--overdue)',
              }}
            >
              Due {mention.dueDate}
            </span>
          ) : (
            <span data-testid="drawer-posted" style={{ fontSize: 11.5, color: 'var(--ink-muted)' }}>
              Posted {relativeTime(mention.createdAt, now)}
            </span>
          )}
        </div>

        <div style={{ ...sectionLabel, marginBottom: 8, flexShrink: 0 }}>Original message</div>
        <div
          data-testid="drawer-message"
          style={{
            background: 'var(--someday-bg)',
            borderRadius: 10,
            padding: '13px 14px',
            marginBottom: 20,
            flexShrink: 0,
          }}
        >
          <div style={{ fontSize: 12.5, fontWeight: 600 }}>{mention.author}</div>
          <div
            style={{
              marginTop: 5,
              fontSize: 13,
              lineHeight: 1.5,
              color: 'oklch(35% 0.012 260)',
              // Mail and chat bodies carry their own line breaks.
              whiteSpace: 'pre-wrap',
              overflowWrap: 'anywhere',
            }}
          >
            {mention.fullContext}
          </div>
        </div>

        <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginBottom: 10, flexShrink: 0 }}>
          <Sparkle />
          <label htmlFor={replyId} style={sectionLabel}>
            Suggested reply
          </label>
        </div>
        <textarea
          id={replyId}
          data-testid="drawer-reply"
          value={reply}
          onChange={event => setReply(event.target.value)}
          style={{
            display: 'block',
            width: '100%',
            minHeight: 120,
            flexShrink: 0,
            marginBottom: 12,
            border: '1px solid var(--card-border)',
            borderRadius: 10,
            padding: '14px 15px',
            fontSize: 13.5,
            lineHeight: 1.55,
            color: 'var(--ink)',
            background: 'white',
            fontFamily: 'var(--font-ui)',
            resize: 'vertical',
          }}
        />

        <div style={{ display: 'flex', gap: 8, marginBottom: 20, flexShrink: 0 }}>
          {TONES.map(tone => (
            <span
              key={tone}
              className="chip-disabled"
              aria-disabled="true"
              title={NOT_BUILT}
              data-testid="drawer-tone"
              style={{
                fontSize: 12,
                padding: '5px 11px',
                borderRadius: 100,
                border: '1px solid var(--card-border)',
                color: 'var(--ink-muted)',
              }}
            >
              {tone}
            </span>
          ))}
        </div>

        <div style={{ flex: 1 }} />

        {sendError !== null && (
          <div
            role="alert"
            data-testid="drawer-send-error"
            style={{ fontSize: 12, color: 'var(--overdue)', marginBottom: 10, flexShrink: 0 }}
          >
            {sendError}
          </div>
        )}

        <div style={{ display: 'flex', gap: 10, marginBottom: 12, flexShrink: 0 }}>
          <button
            type="button"
            data-testid="drawer-send"
            disabled={sending}
            onClick={() => void send()}
            style={{
              ...button,
              flex: 1,
              background: 'var(--accent)',
              color: 'white',
              cursor: sending ? 'default' : 'pointer',
              opacity: sending ? 0.7 : 1,
            }}
          >
            {sending ? 'Sending…' : 'Send reply'}
          </button>
          <button
            type="button"
            disabled
            className="btn-disabled"
            title={NOT_BUILT}
            data-testid="drawer-regenerate"
            style={{ ...button, background: 'var(--someday-bg)', color: 'var(--ink-muted)' }}
          >
            Regenerate
          </button>
        </div>

        <div style={{ display: 'flex', justifyContent: 'center', gap: 16, flexShrink: 0 }}>
          <button type="button" data-testid="drawer-snooze" onClick={() => onSnooze(mention.id)} style={textButton}>
            Snooze
          </button>
          <button type="button" data-testid="drawer-dismiss" onClick={() => onDismiss(mention.id)} style={textButton}>
            Dismiss
          </button>
        </div>
      </aside>
    </>
  );
}
