// The open chat as the Vorta reports it: one entry per conversation item, oldest first. Nothing
// here is kept beyond the click on an option that the next state has yet to confirm.
import { useLayoutEffect, useRef, useState } from "react";
import { callNative } from "../bridge/client.js";
import { ActivityIndicator } from "../components/ActivityIndicator.jsx";
import { CheckIcon, WarningIcon } from "../components/Icons.jsx";
import { ProposalCard } from "../proposal/ProposalCard.jsx";
import { findClosedQuestionIds } from "./derive.js";
import "./conversation.css";
import { useMounted } from "../components/hooks.js";

// Closer to the bottom than this and the list follows new entries.
const PIN_DISTANCE = 80;

const textOf = (value) => (typeof value === "string" ? value : "");

function UserBubble({ item, echo }) {
  return (
    <div className="msg msg-user">
      <div className={echo ? "bubble bubble-echo" : "bubble"} title={textOf(item.time) || undefined}>
        <span className="visually-hidden">You: </span>
        {textOf(item.text)}
      </div>
    </div>
  );
}

function FromBrevant({ kind, children }) {
  return (
    <div className={`msg msg-brevant msg-${kind}`}>
      <span className="visually-hidden">Brevant: </span>
      {children}
    </div>
  );
}

function StatusLine({ item }) {
  const done = item.done === true;
  return (
    <div className={done ? "status-line status-done" : "status-line"}>
      {done ? (
        <span className="status-check">
          <CheckIcon size={14} />
        </span>
      ) : (
        <ActivityIndicator bars={10} />
      )}
      <span className="status-text">{textOf(item.text)}</span>
      <span className="visually-hidden">{done ? " (done)" : " (working)"}</span>
    </div>
  );
}

function Question({ question, closed }) {
  const mounted = useMounted();
  // The option clicked but not yet confirmed by a state.
  const [clicked, setClicked] = useState(null);
  const options = Array.isArray(question.options) ? question.options.filter((o) => typeof o === "string") : [];
  const answered = typeof question.answered === "string" ? question.answered : null;
  const marked = answered !== null ? answered : clicked;
  const disabled = closed || answered !== null || clicked !== null;

  const choose = (option) => {
    setClicked(option);
    const unmark = () => {
      if (mounted.current) setClicked(null);
    };
    callNative("mxo_answerQuestion", question.id, option).then((taken) => {
      if (taken !== true) unmark();
    }, unmark);
  };

  return (
    <div className="question">
      <p className="question-text">{textOf(question.question)}</p>
      {options.length > 0 ? (
        <div className="question-options">
          {options.map((option, i) => {
            const pressed = option === marked;
            return (
              <button
                key={`${i}:${option}`}
                type="button"
                className={pressed ? "option option-chosen" : "option"}
                aria-pressed={pressed}
                disabled={disabled}
                onClick={() => choose(option)}
              >
                {pressed ? <CheckIcon size={13} /> : null}
                {option}
              </button>
            );
          })}
        </div>
      ) : null}
      {answered !== null && !options.includes(answered) ? (
        <p className="question-answer">
          You answered: <span className="question-answer-text">{answered}</span>
        </p>
      ) : null}
    </div>
  );
}

function ErrorBox({ item }) {
  const detail = textOf(item.detail);
  return (
    <div className="error-box">
      <div className="error-main">
        <span className="error-icon">
          <WarningIcon size={16} />
        </span>
        <span className="error-text">
          <span className="visually-hidden">Error: </span>
          {textOf(item.text)}
        </span>
      </div>
      {detail !== "" ? (
        <details className="error-details">
          <summary>Details</summary>
          <pre>{detail}</pre>
        </details>
      ) : null}
    </div>
  );
}

function Entry({ item, previous, closedIds, history, readOnly, graph }) {
  switch (item.kind) {
    case "user": {
      const asked = previous && previous.kind === "question" ? previous.question : null;
      const echo = !!asked && typeof asked.answered === "string" && asked.answered === item.text;
      return <UserBubble item={item} echo={echo} />;
    }
    case "assistant":
      return (
        <FromBrevant kind="assistant">
          <p className="assistant-text">{textOf(item.text)}</p>
        </FromBrevant>
      );
    case "status":
      return (
        <FromBrevant kind="status">
          <StatusLine item={item} />
        </FromBrevant>
      );
    case "question": {
      const question = item.question && typeof item.question === "object" ? item.question : null;
      if (!question) return null;
      return (
        <FromBrevant kind="question">
          <Question question={question} closed={closedIds.has(question.id)} />
        </FromBrevant>
      );
    }
    case "proposal": {
      const proposal = item.proposal && typeof item.proposal === "object" ? item.proposal : null;
      if (!proposal) return null;
      const changeId = proposal.changeId;
      const entry =
        typeof changeId === "string" && changeId !== ""
          ? history.find((row) => row && row.changeId === changeId) ?? null
          : null;
      return (
        <FromBrevant kind="proposal">
          <ProposalCard proposal={proposal} historyEntry={entry} readOnly={readOnly} graph={graph} />
        </FromBrevant>
      );
    }
    case "error":
      return (
        <FromBrevant kind="error">
          <ErrorBox item={item} />
        </FromBrevant>
      );
    default:
      return null;
  }
}

export function MessageList({ items, history, readOnly = false, graph }) {
  const listRef = useRef(null);
  const pinned = useRef(true);
  const list = Array.isArray(items) ? items.filter((item) => item && typeof item === "object") : [];
  const rows = Array.isArray(history) ? history : [];
  const closedIds = findClosedQuestionIds(list, readOnly === true);

  const onScroll = () => {
    const el = listRef.current;
    if (el) pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < PIN_DISTANCE;
  };

  // After every render: follow the bottom unless the user has scrolled away from it.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  });

  return (
    <div
      ref={listRef}
      className="message-list"
      role="log"
      aria-live="polite"
      aria-label="Conversation"
      tabIndex={0}
      onScroll={onScroll}
    >
      {list.map((item, i) => (
        <Entry
          key={typeof item.id === "string" && item.id !== "" ? item.id : `at-${i}`}
          item={item}
          previous={i > 0 ? list[i - 1] : null}
          closedIds={closedIds}
          history={rows}
          readOnly={readOnly === true}
          graph={graph}
        />
      ))}
    </div>
  );
}
