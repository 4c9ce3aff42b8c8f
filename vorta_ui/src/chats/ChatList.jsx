// The popover of saved chats under the chat bar: this project's first, then the others, each in
// the order the Vorta gave them (newest first).
import { useEffect, useId, useRef, useState } from "react";
import { callNative } from "../bridge/client.js";
import { BUSY_TEXT, entryLine, errorMessage, reachFailure } from "./chatText.js";

const EMPTY_TEXT = "No saved chats yet. Chats are saved as you go.";
const NOT_OPENED = "That chat couldn't be opened.";

const validChats = (chats) =>
  Array.isArray(chats) ? chats.filter((chat) => chat && typeof chat === "object" && typeof chat.id === "string") : [];

function ChatEntry({ entry, disabled, onChoose }) {
  const open = entry.open === true;
  return (
    <li>
      <button
        type="button"
        className={`chat-entry${open ? " is-open" : ""}`}
        aria-current={open ? "true" : undefined}
        disabled={disabled}
        onClick={() => onChoose(entry)}
      >
        <span className="chat-entry-title">{typeof entry.title === "string" ? entry.title : ""}</span>
        <span className="chat-entry-line">{entryLine(entry)}</span>
      </button>
    </li>
  );
}

function ChatGroup({ label, entries, isDisabled, onChoose }) {
  const id = `chat-group${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  if (entries.length === 0) return null;
  return (
    <div className="chat-group" role="group" aria-labelledby={id}>
      <h4 id={id} className="chat-group-title">
        {label}
      </h4>
      <ul className="chat-entries">
        {entries.map((entry) => (
          <ChatEntry key={entry.id} entry={entry} disabled={isDisabled(entry)} onChoose={onChoose} />
        ))}
      </ul>
    </div>
  );
}

/** `listing` is null while the list is loading, { chats } or { error }. `onDone` closes the list. */
export function ChatList({ listing, busy, onDone }) {
  const [pendingId, setPendingId] = useState(null);
  const [message, setMessage] = useState(null);
  const mounted = useRef(true);
  // The answer to an opening is read against the busy flag of its own time.
  const busyNow = useRef(busy);
  busyNow.current = busy;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const chats = listing && !listing.error ? validChats(listing.chats) : [];

  const choose = (entry) => {
    if (pendingId !== null) return;
    if (entry.open === true) {
      onDone();
      return;
    }
    setMessage(null);
    setPendingId(entry.id);
    callNative("mxo_openChat", entry.id).then(
      (opened) => {
        if (!mounted.current) return;
        setPendingId(null);
        if (opened === true) onDone();
        else setMessage(busyNow.current ? BUSY_TEXT : NOT_OPENED);
      },
      (error) => {
        if (!mounted.current) return;
        setPendingId(null);
        setMessage(reachFailure(error));
      },
    );
  };

  const isDisabled = (entry) =>
    (busy && entry.open !== true) || (pendingId !== null && pendingId !== entry.id);

  let body;
  if (listing === null) body = <p className="chat-list-note">Loading…</p>;
  else if (listing.error) {
    body = (
      <p className="chat-list-note is-warning" role="alert">
        {`Couldn't load your chats: ${errorMessage(listing.error)}`}
      </p>
    );
  } else if (chats.length === 0) body = <p className="chat-list-note">{EMPTY_TEXT}</p>;
  else {
    body = (
      <>
        {busy ? <p className="chat-list-note">{BUSY_TEXT}</p> : null}
        <ChatGroup
          label="This project"
          entries={chats.filter((chat) => chat.thisProject === true)}
          isDisabled={isDisabled}
          onChoose={choose}
        />
        <ChatGroup
          label="Other projects"
          entries={chats.filter((chat) => chat.thisProject !== true)}
          isDisabled={isDisabled}
          onChoose={choose}
        />
      </>
    );
  }

  return (
    <div id="chat-list" className="chat-list" role="dialog" aria-labelledby="chat-list-title">
      <h3 id="chat-list-title" className="chat-list-title">
        Saved chats
      </h3>
      {body}
      {message ? (
        <p className="chat-list-note is-warning" role="alert">
          {message}
        </p>
      ) : null}
    </div>
  );
}
