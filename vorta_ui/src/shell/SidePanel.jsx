import { createContext, useContext, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { CloseIcon } from "../components/Icons.jsx";

const ActionsSlot = createContext(null);

/** Puts its children (buttons) in the header of the side panel it is rendered in. */
export function PanelActions({ children }) {
  const slot = useContext(ActionsSlot);
  return slot ? createPortal(children, slot) : null;
}

/** The panel at the right of the main column: its title takes the focus when it opens, and
    Escape that nothing inside has handled closes it. `panelKey` tells one panel from another. */
export function SidePanel({ panelKey, title, onClose, children }) {
  const titleRef = useRef(null);
  const [slot, setSlot] = useState(null);

  useEffect(() => {
    titleRef.current?.focus();
  }, [panelKey]);

  const onKeyDown = (event) => {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    event.preventDefault();
    onClose();
  };

  return (
    <section id="side-panel" className="side-panel" aria-labelledby="side-panel-title" onKeyDown={onKeyDown}>
      <header className="side-panel-head">
        <h2 id="side-panel-title" className="side-panel-title" tabIndex={-1} ref={titleRef}>
          {title}
        </h2>
        <div className="side-panel-actions" ref={setSlot} />
        <button type="button" className="icon-button small" aria-label={`Close ${title}`} title={`Close ${title}`} onClick={onClose}>
          <CloseIcon size={16} />
        </button>
      </header>
      <div className="side-panel-body">
        <ActionsSlot.Provider value={slot}>{children}</ActionsSlot.Provider>
      </div>
    </section>
  );
}
