// The top bar's status menu: the host with a word on the service or the credits, and a popover
// with the details and, for an account, the buttons to buy credits or sign out.
import { useId, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { WarningIcon } from "../components/Icons.jsx";
import { DASH, formatCount } from "../format/format.js";
import {
  callAccount,
  creditsText,
  isSignedIn,
  lowCredits,
  serviceStatus,
  serviceUsable,
  statusTone,
} from "./account.js";
import "./account.css";
import { useOutsidePress } from "../components/hooks.js";

const plural = (count, one, many) => `${formatCount(count)} ${count === 1 ? one : many}`;

/** "<m> tracks · <h> Fenlos connected": every track, and those whose Fenlo is connected. */
export function tracksText(tracks) {
  const list = Array.isArray(tracks) ? tracks.filter((track) => track && typeof track === "object") : [];
  const connected = list.filter((track) => track.connected === true).length;
  return `${plural(list.length, "track", "tracks")} · ${plural(connected, "Fenlo", "Fenlos")} connected`;
}

export function StatusMenu({ state }) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef(null);
  const buttonRef = useRef(null);
  const popoverId = `status${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;

  useOutsidePress(open, rootRef, () => setOpen(false));

  const s = state && typeof state === "object" ? state : {};
  const account = s.account;
  const hostName = typeof s.hostName === "string" ? s.hostName : "";
  const tone = statusTone(s);
  const usable = serviceUsable(account);
  const service = serviceStatus(s.proxy);
  const credits = creditsText(account);
  const low = lowCredits(account);
  const proxyMessage = typeof s.proxy?.message === "string" && s.proxy.message !== "" ? s.proxy.message : null;

  let extra = null;
  if (usable && service.tone !== "good") extra = service.short;
  else if (credits !== null) extra = credits;

  const close = () => {
    setOpen(false);
    buttonRef.current?.focus();
  };

  const onKeyDown = (event) => {
    if (event.key !== "Escape" || !open) return;
    event.preventDefault();
    event.stopPropagation();
    close();
  };

  // The popover is gone before the Vorta opens a browser or signs out.
  const act = (name) => {
    flushSync(close);
    callAccount(name);
  };

  const tier = s.tier === null || s.tier === undefined ? DASH : String(s.tier);

  return (
    <div className="status-menu" ref={rootRef} onKeyDown={onKeyDown}>
      <button
        type="button"
        ref={buttonRef}
        className={`status-button tone-${tone}`}
        aria-expanded={open}
        aria-controls={open ? popoverId : undefined}
        aria-label={`${extra !== null ? `${hostName} · ${extra}` : hostName}. Show status`}
        onClick={() => setOpen(!open)}
      >
        {tone === "good" ? <span className="status-dot" aria-hidden="true" /> : <WarningIcon size={15} />}
        <span className="status-host">{hostName}</span>
        {extra !== null ? (
          <>
            <span className="status-separator" aria-hidden="true">
              ·
            </span>
            <span className="status-extra">{extra}</span>
          </>
        ) : null}
      </button>
      {open ? (
        <div id={popoverId} className="status-popover" role="dialog" aria-label="Status" tabIndex={-1}>
          <dl className="status-rows">
            <div className="status-row">
              <dt>Host</dt>
              <dd>{`${hostName} · Tier ${tier}`}</dd>
            </div>
            <div className="status-row">
              <dt>Tracks</dt>
              <dd>{tracksText(s.tracks)}</dd>
            </div>
            {usable ? (
              <div className="status-row">
                <dt>Brevant</dt>
                <dd className={service.tone !== "good" ? `tone-${service.tone}` : undefined}>
                  {proxyMessage !== null ? `${service.long} ${proxyMessage}` : service.long}
                </dd>
              </div>
            ) : null}
            {credits !== null ? (
              <div className="status-row">
                <dt>Credits</dt>
                <dd className={low ? "tone-warn" : undefined}>{credits}</dd>
              </div>
            ) : null}
          </dl>
          {isSignedIn(account) ? (
            <div className="status-actions">
              <button type="button" className="button small primary" onClick={() => act("mxo_openTopUp")}>
                Buy credits
              </button>
              <button type="button" className="button small" onClick={() => act("mxo_signOut")}>
                Sign out of this Vorta
              </button>
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
