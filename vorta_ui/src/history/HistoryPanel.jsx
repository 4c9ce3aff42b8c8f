// The change history in the side panel, newest first, each change with its own Undo.
import { useState } from "react";
import { callNative } from "../bridge/client.js";
import "./history.css";
import { useMounted } from "../components/hooks.js";

const EMPTY_TEXT = "No changes yet. Everything Brevant applies lands here with its own Undo.";

const text = (value) => (typeof value === "string" ? value : "");
const names = (record) => (Array.isArray(record.trackNames) ? record.trackNames.map(text).join(" + ") : "");

function ChangeRow({ record, canUndo }) {
  const [undoing, setUndoing] = useState(false);
  const mounted = useMounted();
  const undone = record.undone === true;
  const tracks = names(record);
  const label = text(record.label);
  const line = `${tracks} \u00b7 ${record.source === "ai" ? "Brevant" : "You"}${undone ? " \u00b7 undone" : ""}`;

  const undo = () => {
    setUndoing(true);
    callNative("mxo_undo", record.changeId)
      .catch((error) => console.error("mxo_undo failed", error))
      .finally(() => {
        if (mounted.current) setUndoing(false);
      });
  };

  return (
    <li className={`change-row${undone ? " is-undone" : ""}`}>
      <span className="change-time tabular">{text(record.time)}</span>
      <span className="change-text">
        <span className="change-label">{label}</span>
        <span className="change-line">{line}</span>
      </span>
      {!undone && canUndo ? (
        <button
          type="button"
          className="button small change-undo"
          aria-label={`Undo ${label} on ${tracks}`}
          disabled={undoing}
          onClick={undo}
        >
          Undo
        </button>
      ) : null}
    </li>
  );
}

/** `readOnly`: the open chat is another project's, where the Vorta refuses every undo. */
export function HistoryPanel({ history, readOnly }) {
  const records = Array.isArray(history) ? history.filter((record) => record && typeof record === "object") : [];
  if (records.length === 0) return <p className="history-empty">{EMPTY_TEXT}</p>;
  const newestFirst = records.slice().reverse();
  return (
    <ul className="history-list" aria-label="Changes">
      {newestFirst.map((record, index) => (
        <ChangeRow key={text(record.changeId) || `row-${index}`} record={record} canUndo={readOnly !== true} />
      ))}
    </ul>
  );
}
