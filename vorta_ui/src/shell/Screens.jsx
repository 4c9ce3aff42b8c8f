import { ActivityIndicator } from "../components/ActivityIndicator.jsx";
import { WarningIcon } from "../components/Icons.jsx";
import { Logo } from "./Logo.jsx";
import { BRIDGE_VERSION } from "./useBridgeState.js";

const Card = ({ children, alert = false }) => (
  <div className="screen">
    <div className="screen-card" role={alert ? "alert" : undefined}>
      <Logo variant="screen" />
      {children}
    </div>
  </div>
);

export function ConnectingScreen() {
  return (
    <Card>
      <h1 className="screen-title">Connecting to the Vorta</h1>
      <p className="screen-status" role="status">
        <ActivityIndicator bars={8} />
        <span>Loading the session…</span>
      </p>
    </Card>
  );
}

/** The plug-in speaks another bridge version: nothing is sent to it from here. */
export function IncompatibleScreen({ version }) {
  const spoken = typeof version === "number" ? `v${version}` : "unknown";
  return (
    <Card alert>
      <span className="screen-icon">
        <WarningIcon size={22} />
      </span>
      <h1 className="screen-title">This Vorta window is out of date</h1>
      <p>
        The Vorta plugin and its window come from different versions of Brevant, so the window can't safely show or
        change your tracks. Nothing in your session has been changed.
      </p>
      <p>Reinstall Brevant so the plugin and its UI match, then reopen this window.</p>
      <dl className="screen-versions">
        <div>
          <dt>Window expects bridge</dt>
          <dd>{`v${BRIDGE_VERSION}`}</dd>
        </div>
        <div>
          <dt>Plugin speaks bridge</dt>
          <dd>{spoken}</dd>
        </div>
      </dl>
    </Card>
  );
}

export function FailedScreen({ reason }) {
  return (
    <Card alert>
      <span className="screen-icon">
        <WarningIcon size={22} />
      </span>
      <h1 className="screen-title">The Vorta isn't responding</h1>
      <p>This window couldn't load your session. Your track is untouched. Close and reopen the Vorta to try again.</p>
      {reason ? <p className="screen-reason">{reason}</p> : null}
    </Card>
  );
}
