// Where the user writes to Brevant: suggestions for a first request, the field with its send
// button, the line saying what the Vorta is doing, and a notice when a text did not go through.
import { useEffect, useId, useRef, useState } from "react";
import { callNative } from "../bridge/client.js";
import { ActivityIndicator } from "../components/ActivityIndicator.jsx";
import { ArrowIcon } from "../components/Icons.jsx";
import "./conversation.css";

export const SUGGESTIONS = [
  "EQ the guitar",
  "Brighten the vocal",
  "Tame the harsh hi-hats",
  "Warm up the piano, just a bit",
  "Undo that",
];

export const MAX_LENGTH = 500;

export const BUSY_NOTICE = "Brevant is still working on the last request. Try again when it's done.";
export const CLOSED_NOTICE = "That question is no longer open. Send it as a new request.";
export const FAILED_NOTICE = "That didn't send. Your track is untouched. Try again.";

/** The step the Vorta reports, ending in exactly one "…"; "Working…" when it reports none. */
export function stepText(step) {
  if (typeof step !== "string" || step.trim() === "") return "Working…";
  let text = step;
  if (text.endsWith("…")) text = text.slice(0, -1);
  else if (text.endsWith("...")) text = text.slice(0, -3);
  return `${text}…`;
}

/** What sending a text means: nothing for an empty text, the busy notice for a command while
    the Vorta works, else the native call to make (an answer only from the field, with a question
    open; suggestions are always commands). */
export function planSend(raw, { fromField, openQuestion, busyActive }) {
  const text = typeof raw === "string" ? raw.trim() : "";
  if (text === "") return null;
  if (fromField && openQuestion) {
    return { answer: true, call: ["mxo_answerQuestion", openQuestion.id, text] };
  }
  if (busyActive) return { notice: BUSY_NOTICE };
  return { answer: false, call: ["mxo_sendCommand", text] };
}

export function Composer({ busy, openQuestion = null, blockedReason = null, showSuggestions = false }) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [notice, setNotice] = useState(null);
  const mounted = useRef(true);
  const inputId = useId();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const busyActive = !!busy && busy.active === true;
  const blocked = typeof blockedReason === "string" && blockedReason !== "";
  const idle = !busyActive && !sending && !blocked;
  const asking = !!openQuestion;
  const canSend = !blocked && text.trim() !== "" && (idle || (asking && !sending));

  const send = (raw, fromField) => {
    const plan = planSend(raw, { fromField, openQuestion, busyActive });
    if (!plan) return;
    if (plan.notice) {
      setNotice(plan.notice);
      return;
    }
    setSending(true);
    setNotice(null);
    const settle = (next) => {
      if (!mounted.current) return;
      setSending(false);
      next();
    };
    callNative(...plan.call).then(
      (taken) =>
        settle(() => {
          if (taken === true) {
            if (fromField) setText("");
          } else {
            setNotice(plan.answer ? CLOSED_NOTICE : BUSY_NOTICE);
          }
        }),
      () => settle(() => setNotice(FAILED_NOTICE)),
    );
  };

  const submitField = () => {
    if (canSend) send(text, true);
  };

  const onKeyDown = (event) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    submitField();
  };

  return (
    <div className="composer">
      {showSuggestions ? (
        <div className="suggestions" role="group" aria-label="Suggestions">
          {SUGGESTIONS.map((label) => (
            <button key={label} type="button" className="suggestion" disabled={!idle} onClick={() => send(label, false)}>
              {label}
            </button>
          ))}
        </div>
      ) : null}
      <div className="composer-field">
        <label className="visually-hidden" htmlFor={inputId}>
          {asking ? "Answer Brevant" : "Ask Brevant"}
        </label>
        <input
          id={inputId}
          className="composer-input"
          type="text"
          name="command"
          autoComplete="off"
          maxLength={MAX_LENGTH}
          spellCheck={false}
          disabled={blocked}
          placeholder={
            asking
              ? "Type your answer, or pick an option above"
              : "Ask for a change: “brighten the vocal”, “tame the hi-hats”, “undo that”"
          }
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="composer-send"
          aria-label={asking ? "Send answer" : "Send"}
          disabled={!canSend}
          onClick={submitField}
        >
          <ArrowIcon size={18} />
        </button>
      </div>
      <div className="composer-foot">
        <div className="composer-status" role="status">
          {busyActive ? (
            <>
              <ActivityIndicator bars={6} />
              <span className="composer-step">{stepText(busy.step)}</span>
            </>
          ) : null}
        </div>
        <div className="composer-hint">{blocked ? blockedReason : "Enter sends"}</div>
      </div>
      {notice ? (
        <div className="composer-notice" role="alert">
          {notice}
        </div>
      ) : null}
    </div>
  );
}
