// The top bar's choice of the selected track. A pick shows at once; the Vorta's next state
// confirms it, and a refusal puts the state's own selection back.
import { useEffect, useId, useRef, useState } from "react";
import { callNative } from "../bridge/client.js";
import { ChevronIcon } from "../components/Icons.jsx";
import { formatRole, trackName } from "../format/format.js";
import { StateDot } from "./StateDot.jsx";
import { proposalTargets, trackNote } from "./trackText.js";
import "./tracks.css";
import { useOutsidePress } from "../components/hooks.js";

const validTracks = (tracks) =>
  Array.isArray(tracks) ? tracks.filter((track) => track && typeof track === "object" && typeof track.id === "string") : [];

export function buttonLabel(track) {
  const role = formatRole(track.role);
  return `Target track: ${trackName(track)}${role ? `, ${role}` : ""}${track.connected !== true ? ", Fenlo disconnected" : ""}`;
}

export function TrackPicker({ tracks, selectedTrackId, proposal }) {
  const list = validTracks(tracks);
  // The pick not yet confirmed, with the selection it was made from.
  const [optimistic, setOptimistic] = useState(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const rootRef = useRef(null);
  const buttonRef = useRef(null);
  const optionRefs = useRef([]);
  const mounted = useRef(true);
  const baseId = `picker${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A new selection from the Vorta ends any pick made before it.
  useEffect(() => {
    setOptimistic((now) => (now && now.from !== selectedTrackId ? null : now));
  }, [selectedTrackId]);

  const fromPick =
    optimistic && optimistic.from === selectedTrackId ? list.find((track) => track.id === optimistic.id) : undefined;
  const shown = fromPick ?? list.find((track) => track.id === selectedTrackId) ?? list[0];

  useEffect(() => {
    if (open) optionRefs.current[active]?.focus();
  }, [open, active]);

  useOutsidePress(open, rootRef, () => setOpen(false));

  // The list may lose tracks while open.
  const openOn = list.length > 0 && open;
  if (openOn && active >= list.length) setActive(list.length - 1);

  if (list.length === 0) {
    return (
      <span className="track-picker-empty" role="status">
        No tracks yet
      </span>
    );
  }

  const openList = () => {
    const index = list.findIndex((track) => track.id === shown.id);
    setActive(index < 0 ? 0 : index);
    setOpen(true);
  };

  const close = (refocus) => {
    setOpen(false);
    if (refocus) buttonRef.current?.focus();
  };

  const pick = (track) => {
    close(true);
    if (!track || track.id === shown.id) return;
    const choice = { id: track.id, from: selectedTrackId };
    setOptimistic(choice);
    const drop = () => {
      if (mounted.current) setOptimistic((now) => (now === choice ? null : now));
    };
    callNative("mxo_selectTrack", track.id).then((taken) => {
      if (taken !== true) drop();
    }, drop);
  };

  const onButtonKey = (event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (!open) openList();
    }
  };

  const onListKey = (event) => {
    const last = list.length - 1;
    const moves = {
      ArrowDown: () => setActive(Math.min(last, active + 1)),
      ArrowUp: () => setActive(Math.max(0, active - 1)),
      Home: () => setActive(0),
      End: () => setActive(last),
      Enter: () => pick(list[active]),
      " ": () => pick(list[active]),
      Escape: () => close(true),
    };
    if (event.key === "Tab") {
      // From the button, the browser's own Tab then moves on as if the list was never opened.
      close(true);
      return;
    }
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    event.stopPropagation();
    move();
  };

  const targets = proposalTargets(proposal);
  const role = formatRole(shown.role);
  const listId = `${baseId}-list`;

  return (
    <div className="track-picker" ref={rootRef}>
      <button
        type="button"
        ref={buttonRef}
        className="track-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={buttonLabel(shown)}
        onClick={() => (open ? close(false) : openList())}
        onKeyDown={onButtonKey}
      >
        <StateDot track={shown} />
        <span className="track-button-name">{trackName(shown)}</span>
        {role ? <span className="track-button-role">{role}</span> : null}
        <ChevronIcon size={14} />
      </button>
      {open ? (
        <ul id={listId} className="track-list" role="listbox" aria-label="Tracks" onKeyDown={onListKey}>
          {list.map((track, index) => {
            const isShown = track.id === shown.id;
            const disconnected = track.connected !== true;
            const suggested = targets.has(track.id);
            return (
              <li
                key={track.id}
                id={`${baseId}-opt-${index}`}
                ref={(node) => {
                  optionRefs.current[index] = node;
                }}
                role="option"
                tabIndex={index === active ? 0 : -1}
                aria-selected={isShown}
                aria-label={`${trackName(track)}, ${trackNote(track)}${suggested ? ", has a suggested change" : ""}`}
                className={`track-option${index === active ? " is-active" : ""}`}
                onMouseMove={() => {
                  if (index !== active) setActive(index);
                }}
                onClick={() => pick(track)}
              >
                <StateDot track={track} />
                <span className="track-option-text">
                  <span
                    className={`track-option-name${isShown ? " is-shown" : ""}${disconnected ? " is-disconnected" : ""}`}
                  >
                    {trackName(track)}
                  </span>
                  <span className="track-option-note">{trackNote(track)}</span>
                </span>
                {suggested ? <span className="track-option-suggestion">Suggestion</span> : null}
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}
