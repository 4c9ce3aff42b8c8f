// The last request body the Vorta sent to the service, fetched when the view opens and on
// Refresh only: it does not follow later requests by itself.
import { useEffect, useRef, useState } from "react";
import { callNative } from "../bridge/client.js";
import { PanelActions } from "../shell/SidePanel.jsx";
import "./history.css";

const NOTE =
  "Exactly what was sent: the command, track names and roles, and numeric analysis summaries. No audio ever leaves this computer.";
const NOTHING_SENT = "Nothing has been sent yet in this session.";

/** The payload as shown: JSON re-indented by two spaces, anything else as it came. */
export function shownPayload(raw) {
  try {
    return { text: JSON.stringify(JSON.parse(raw), null, 2), json: true };
  } catch {
    return { text: raw, json: false };
  }
}

export function RequestView() {
  // null while asking, else { payload } (a text, maybe empty) or { error }.
  const [result, setResult] = useState(null);
  const asking = useRef(0);
  const mounted = useRef(true);

  const ask = () => {
    const mine = ++asking.current;
    setResult(null);
    callNative("mxo_getLastRequestPayload").then(
      (payload) => {
        if (mounted.current && asking.current === mine) setResult({ payload: typeof payload === "string" ? payload : "" });
      },
      (error) => {
        if (mounted.current && asking.current === mine) setResult({ error });
      },
    );
  };

  useEffect(() => {
    mounted.current = true;
    ask();
    return () => {
      mounted.current = false;
    };
  }, []);

  let body;
  if (result === null) body = <p className="request-state">Loading…</p>;
  else if (result.error) {
    const message = result.error && typeof result.error.message === "string" ? result.error.message : String(result.error);
    body = (
      <p className="request-state is-warning" role="alert">
        {`Couldn't read the payload: ${message}`}
      </p>
    );
  } else if (result.payload === "") body = <p className="request-state">{NOTHING_SENT}</p>;
  else {
    const shown = shownPayload(result.payload);
    body = (
      <pre className="request-payload" tabIndex={0} aria-label={shown.json ? "Request payload, JSON" : "Request payload"}>
        {shown.text}
      </pre>
    );
  }

  return (
    <div className="request-view">
      <PanelActions>
        <button type="button" className="button small" aria-busy={result === null} onClick={ask}>
          {result === null ? "Loading…" : "Refresh"}
        </button>
      </PanelActions>
      <p className="request-note">{NOTE}</p>
      {body}
    </div>
  );
}
