// The one toast at the bottom centre: what the last action did and, while it stands, its Undo.
import type { Toast as ToastState } from '../../useAppRoot';
import { classes } from '../classes';

type ToastProps = {
  toast: ToastState | null;
  onUndo: () => void;
  /** Called with true while the pointer or the focus is on the toast, false when it leaves. */
  onHold?: (held: boolean) => void;
};

/**
 * The region is always in the page, so that a screen reader hears each new text as it arrives;
 * it reads politely, after what it is saying already.
 */
export function Toast({ toast, onUndo, onHold = () => {} }: ToastProps) {
  return (
    <div className="toast-region" role="status" aria-live="polite" data-testid="toast-region">
      {toast !== null && (
        <div
          key={toast.key}
          className={classes('toast', toast.failed && 'toast-failed')}
          data-testid="toast"
          onMouseEnter={() => onHold(true)}
          onMouseLeave={() => onHold(false)}
          onFocus={() => onHold(true)}
          onBlur={() => onHold(false)}
        >
          <span className="toast-text" data-testid="toast-text">
            {toast.text}
          </span>
          {toast.undo && (
            <button type="button" className="toast-undo" data-testid="toast-undo" onClick={onUndo}>
              Undo
            </button>
          )}
        </div>
      )}
    </div>
  );
}
