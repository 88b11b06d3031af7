// One source in Settings: whether it is connected, and the control that connects or disconnects it.
import { useEffect, useRef, useState } from 'react';
import { ConnectCancelled, type WaitingListener } from '../../connectors/connect';
import { NOT_SET_UP } from '../../connectors/serviceSetup';
import type { Connection } from '../../store/types';
import { classes } from '../classes';
import { errorText } from '../errorText';

/**
 * What a row asks of the root for its source. Each answers with the source's connection as stored
 * afterwards (null when there is none) and rejects with the failure of the step that failed.
 */
export type ConnectionActions = {
  read: (id: string) => Promise<Connection | null>;
  /** Whether the source can sign in at all, and if not, why. */
  setup: (id: string) => { setUp: boolean; reason: string };
  /** Runs the source's sign-in and records the connection; may wait for minutes. */
  connect: (id: string) => Promise<Connection | null>;
  /** Forgets the source's token and deletes its connection. */
  disconnect: (id: string) => Promise<Connection | null>;
  /** Ends a connect that waits for the browser; the connect then rejects with `ConnectCancelled`. */
  cancel: (id: string) => Promise<void>;
  /** Tells `listener` when a source starts and stops waiting for the browser; returns the unsubscribe. */
  onWaitingChange: (listener: WaitingListener) => () => void;
};

type ConnectorRowProps = {
  /** The row's connector id, which its connection record is stored under. */
  id: string;
  displayName: string;
  actions: ConnectionActions;
};

export function ConnectorRow({ id, displayName, actions }: ConnectorRowProps) {
  const [connection, setConnection] = useState<Connection | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A connect of this row's offers Cancel, once, but only while its source waits for the browser:
  // once the redirect has arrived the exchange runs on and cancelling would end nothing.
  const [cancellable, setCancellable] = useState(false);
  const [waiting, setWaiting] = useState(false);
  // Synchronous twins of `busy` and of "a click has happened", read before React re-renders.
  const running = useRef(false);
  const clicks = useRef(0);

  useEffect(() => {
    let current = true;
    const clicksAtStart = clicks.current;
    (async () => {
      try {
        const record = await actions.read(id);
        // A click's own read-back is newer than this one.
        if (current && clicks.current === clicksAtStart) setConnection(record);
      } catch {
        // Unreadable: the row shows "Not connected".
      }
    })();
    return () => {
      current = false;
    };
  }, [id, actions]);

  useEffect(
    () =>
      actions.onWaitingChange((connectorId, nowWaiting) => {
        if (connectorId === id) setWaiting(nowWaiting);
      }),
    [id, actions],
  );

  const connected = connection !== null;
  const setup = actions.setup(id);

  const toggle = async () => {
    if (running.current) return;
    running.current = true;
    clicks.current += 1;
    setError(null);
    setBusy(true);
    setCancellable(!connected);
    // Runs to the end even if the view is left meanwhile: a sign-in that completes must still be
    // recorded, or its token would be kept without a connection row.
    try {
      setConnection(await (connected ? actions.disconnect(id) : actions.connect(id)));
    } catch (failure) {
      // A connect the user called off went as asked: the row is simply not connected.
      if (!(failure instanceof ConnectCancelled))
        setError(errorText(failure, `Something went wrong connecting to ${displayName}`));
    } finally {
      running.current = false;
      setBusy(false);
      setCancellable(false);
    }
  };

  const cancel = async () => {
    setCancellable(false);
    try {
      await actions.cancel(id);
    } catch (failure) {
      setError(errorText(failure, `Something went wrong cancelling the sign-in to ${displayName}`));
    }
  };

  return (
    <ConnectorCard
      id={id}
      displayName={displayName}
      connected={connected}
      connectedAs={connection?.connectedAs ?? ''}
      busy={busy}
      error={error}
      onToggle={() => void toggle()}
      notSetUp={setup.setUp ? null : setup.reason}
      onCancel={cancellable && waiting ? () => void cancel() : null}
    />
  );
}

type ConnectorCardProps = {
  id: string;
  displayName: string;
  connected: boolean;
  connectedAs: string;
  busy: boolean;
  error: string | null;
  onToggle: () => void;
  /** Why the source cannot sign in, or null when it can. */
  notSetUp?: string | null;
  /** Offered while a connect waits for the browser. */
  onCancel?: (() => void) | null;
};

export function statusText(busy: boolean, connected: boolean, connectedAs: string, setUp = true): string {
  if (busy) return 'Connecting…';
  if (!connected) return setUp ? 'Not connected' : NOT_SET_UP;
  return connectedAs !== '' ? `Connected as ${connectedAs}` : 'Connected';
}

export function ConnectorCard({
  id,
  displayName,
  connected,
  connectedAs,
  busy,
  error,
  onToggle,
  notSetUp = null,
  onCancel = null,
}: ConnectorCardProps) {
  // A connected source keeps its Disconnect whatever the set-up says now.
  const unavailable = !connected && !busy && notSetUp !== null;
  return (
    <div data-testid={`settings-row-${id}`} className="connector-row">
      <div className="card settings-card">
        <div className="connector-info">
          <div className="settings-item-title">{displayName}</div>
          <div className="connector-status">
            <span className={classes('dot connector-dot', connected && 'connector-dot-connected')} />
            <span data-testid={`settings-status-${id}`}>
              {statusText(busy, connected, connectedAs, notSetUp === null)}
            </span>
          </div>
        </div>
        {onCancel && (
          <button type="button" className="settings-cancel" data-testid={`settings-cancel-${id}`} onClick={onCancel}>
            Cancel
          </button>
        )}
        <button
          type="button"
          aria-disabled={busy || unavailable}
          data-testid={`settings-control-${id}`}
          className={classes(
            'connector-control',
            connected && 'connector-control-connected',
            busy && 'connector-control-busy',
            // Wins over the control's own cursor and opacity.
            unavailable && 'btn-disabled',
          )}
          title={unavailable ? `${NOT_SET_UP}\n${notSetUp}` : undefined}
          onClick={() => {
            if (!busy && !unavailable) onToggle();
          }}
        >
          {connected ? 'Disconnect' : 'Connect'}
        </button>
      </div>
      {error !== null && (
        <div role="alert" data-testid={`settings-error-${id}`} className="error-text">
          {error}
        </div>
      )}
    </div>
  );
}
