// The bar above the conversation: which chat is open, the list of saved chats and "New chat".
// The Vorta decides; a refusal or a failure only leaves a note under the bar.
import { useEffect, useRef, useState } from "react";
import { callNative } from "../bridge/client.js";
import { ChatsIcon, PlusIcon } from "../components/Icons.jsx";
import { ChatList } from "./ChatList.jsx";
import { BUSY_TEXT, reachFailure } from "./chatText.js";
import "./chats.css";
import { useOutsidePress } from "../components/hooks.js";

const NEW_CHAT_TIP = "Start a new chat; this one stays saved";
const READ_ONLY_LINE = "This chat is from another project, so it's read-only here. Start a new chat to keep working.";

export function ChatBar({ chat, busy }) {
  const title = typeof chat?.title === "string" && chat.title !== "" ? chat.title : null;
  const shownTitle = title ?? "New chat";
  const readOnly = chat?.readOnly === true;
  const busyActive = busy?.active === true;
  // A new chat nothing has been said in yet: starting another would only replace it.
  const untouched = title === null && !readOnly;

  const [note, setNote] = useState(null);
  const [listOpen, setListOpen] = useState(false);
  // What the list shows: { chats } once answered, { error } on a failure, else still loading.
  const [listing, setListing] = useState(null);
  const opening = useRef(0);
  const rootRef = useRef(null);
  const chatsRef = useRef(null);
  const starting = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Each opening asks once; an answer that comes after the list closed is dropped.
  const openList = () => {
    const mine = ++opening.current;
    setListing(null);
    setListOpen(true);
    callNative("mxo_listChats").then(
      (answer) => {
        if (mounted.current && opening.current === mine) setListing({ chats: Array.isArray(answer) ? answer : [] });
      },
      (error) => {
        if (mounted.current && opening.current === mine) setListing({ error });
      },
    );
  };

  const hideList = () => {
    opening.current += 1;
    setListOpen(false);
  };

  useOutsidePress(listOpen, rootRef, () => hideList());

  const closeList = () => {
    hideList();
    chatsRef.current?.focus();
  };

  const onKeyDown = (event) => {
    if (event.key !== "Escape" || !listOpen) return;
    event.preventDefault();
    event.stopPropagation();
    closeList();
  };

  const newChat = () => {
    if (starting.current) return;
    starting.current = true;
    setNote(null);
    callNative("mxo_newChat")
      .then(
        (taken) => {
          if (mounted.current && taken !== true) setNote(BUSY_TEXT);
        },
        (error) => {
          if (mounted.current) setNote(reachFailure(error));
        },
      )
      .finally(() => {
        starting.current = false;
      });
  };

  return (
    <div className="chat-bar-wrap" ref={rootRef} onKeyDown={onKeyDown}>
      <div className="chat-bar">
        <h2 className="chat-title" title={shownTitle}>
          <span className="visually-hidden">Chat: </span>
          {shownTitle}
        </h2>
        {readOnly ? <span className="chat-chip">Read only</span> : null}
        <span className="chat-bar-space" />
        <div className="chat-list-anchor">
          <button
            type="button"
            ref={chatsRef}
            className="button small chat-bar-button"
            aria-expanded={listOpen}
            aria-controls={listOpen ? "chat-list" : undefined}
            onClick={() => (listOpen ? hideList() : openList())}
          >
            <ChatsIcon size={14} />
            Chats
          </button>
          {listOpen ? <ChatList listing={listing} busy={busyActive} onDone={closeList} /> : null}
        </div>
        <button
          type="button"
          className="button small chat-bar-button"
          disabled={busyActive || untouched}
          title={busyActive ? BUSY_TEXT : NEW_CHAT_TIP}
          onClick={newChat}
        >
          <PlusIcon size={14} />
          New chat
        </button>
      </div>
      {readOnly ? <p className="chat-read-only">{READ_ONLY_LINE}</p> : null}
      {note ? (
        <p className="chat-note" role="alert">
          {note}
        </p>
      ) : null}
    </div>
  );
}
