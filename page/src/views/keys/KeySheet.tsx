// The sheet of every key, shown by "?" over whatever is on screen; Esc, its Close button or a
// click beside it closes it, and the focus goes back to where it was.
import { useEffect, useRef, type KeyboardEvent } from 'react';
import { KEY_SHEET } from './keyMap';

export function KeySheet({ onClose }: { onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    close.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);

  // Close is the sheet's only control: Tab stays on it while the sheet is open.
  const keepFocus = (event: KeyboardEvent) => {
    if (event.key !== 'Tab') return;
    event.preventDefault();
    close.current?.focus();
  };

  return (
    <div className="key-sheet-scrim" data-testid="key-sheet-scrim" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="key-sheet-title"
        data-testid="key-sheet"
        className="key-sheet"
        onClick={event => event.stopPropagation()}
        onKeyDown={keepFocus}
      >
        <div className="key-sheet-header">
          <h2 id="key-sheet-title" className="key-sheet-title">
            Keyboard shortcuts
          </h2>
          <button ref={close} type="button" className="key-sheet-close" onClick={onClose}>
            Close
          </button>
        </div>
        <dl className="key-sheet-list">
          {KEY_SHEET.map(({ keys, what }) => (
            <div key={what} className="key-sheet-row">
              <dt className="key-sheet-keys">
                {keys.map((key, i) => (
                  <span key={key}>
                    {i > 0 && <span className="key-sheet-or"> or </span>}
                    <kbd className="key-sheet-key">{key}</kbd>
                  </span>
                ))}
              </dt>
              <dd className="key-sheet-what">{what}</dd>
            </div>
          ))}
        </dl>
        <p className="key-sheet-note">While you type in a text box, only Esc and Ctrl Enter work.</p>
      </div>
    </div>
  );
}
