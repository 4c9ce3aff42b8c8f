import { useEffect, useRef, useState } from "react";
import { BracesIcon, ClockIcon, SlidersIcon } from "../components/Icons.jsx";
import { Composer, MessageList, deriveConversation } from "../conversation/index.js";
import { ChainPanel } from "../tracks/ChainPanel.jsx";
import { ChatBar } from "../chats/ChatBar.jsx";
import { CreditsBanner } from "../account/CreditsBanner.jsx";
import { HistoryPanel } from "../history/HistoryPanel.jsx";
import { NoTracksNote } from "../tracks/NoTracksNote.jsx";
import { RequestView } from "../history/RequestView.jsx";
import { SignInControl } from "../account/SignInControl.jsx";
import { SignInSection } from "../account/SignInSection.jsx";
import { StatusMenu } from "../account/StatusMenu.jsx";
import { TrackPicker } from "../tracks/TrackPicker.jsx";
import { Logo } from "./Logo.jsx";
import { SidePanel } from "./SidePanel.jsx";
import { useCurveAxis } from "./useCurveAxis.js";

export const PANEL_TITLES = { chain: "Chain", history: "History", debug: "Last request to the AI" };
const DEBUG_LABEL = "Show what was sent to the AI";

/** The newest proposal still waiting for the user, for the track picker's marks. */
function latestOpenProposal(items) {
  if (!Array.isArray(items)) return null;
  for (let i = items.length - 1; i >= 0; i--) {
    const proposal = items[i]?.kind === "proposal" ? items[i].proposal : null;
    if (proposal && proposal.status === "proposed") return proposal;
  }
  return null;
}

function PanelToggle({ id, open, onToggle, buttonRef, label, icon, iconOnly = false }) {
  return (
    <button
      type="button"
      ref={buttonRef}
      className={`bar-button${iconOnly ? " icon-only" : ""}`}
      aria-pressed={open}
      aria-expanded={open}
      aria-controls={open ? "side-panel" : undefined}
      aria-label={iconOnly ? label : undefined}
      title={iconOnly ? label : undefined}
      onClick={() => onToggle(id)}
    >
      {icon}
      {iconOnly ? null : <span className="bar-button-label">{label}</span>}
    </button>
  );
}

/** The frame of the ready page: top bar, the conversation column and the side panel. */
export function MainView({ state }) {
  const curveAxis = useCurveAxis();
  const [panel, setPanel] = useState(null);
  const buttons = { chain: useRef(null), history: useRef(null), debug: useRef(null) };
  // The panel whose button gets the focus back once it has closed.
  const returnTo = useRef(null);

  useEffect(() => {
    if (panel !== null || returnTo.current === null) return;
    buttons[returnTo.current].current?.focus();
    returnTo.current = null;
  });

  const closePanel = () => {
    returnTo.current = panel;
    setPanel(null);
  };
  const togglePanel = (id) => {
    if (panel === id) closePanel();
    else setPanel(id);
  };

  const tracks = Array.isArray(state.tracks) ? state.tracks : [];
  const readOnly = !!state.chat?.readOnly;
  const d = deriveConversation(state);

  return (
    <div className="app">
      <header className="top-bar">
        <Logo />
        <span className="top-bar-divider" aria-hidden="true" />
        <TrackPicker tracks={tracks} selectedTrackId={state.selectedTrackId} proposal={latestOpenProposal(state.conversation)} />
        <span className="top-bar-space" />
        <SignInControl account={state.account} />
        <StatusMenu state={state} />
        <PanelToggle id="chain" label="Chain" icon={<SlidersIcon />} open={panel === "chain"} onToggle={togglePanel} buttonRef={buttons.chain} />
        <PanelToggle id="history" label="History" icon={<ClockIcon />} open={panel === "history"} onToggle={togglePanel} buttonRef={buttons.history} />
        <PanelToggle
          id="debug"
          label={DEBUG_LABEL}
          icon={<BracesIcon />}
          iconOnly
          open={panel === "debug"}
          onToggle={togglePanel}
          buttonRef={buttons.debug}
        />
      </header>
      <div className="app-body">
        <main className="main-column" aria-label="Conversation with Brevant">
          <h1 className="visually-hidden">Brevant Vorta</h1>
          <ChatBar chat={state.chat} busy={state.busy} />
          <SignInSection account={state.account} />
          {tracks.length === 0 ? <NoTracksNote /> : null}
          <MessageList
            items={state.conversation}
            history={state.history}
            readOnly={readOnly}
            graph={{ tracks: state.tracks, selectedTrackId: state.selectedTrackId, curveAxis }}
          />
          <CreditsBanner account={state.account} />
          <Composer
            busy={state.busy}
            openQuestion={d.openQuestion}
            blockedReason={d.blockedReason}
            showSuggestions={d.showSuggestions}
          />
        </main>
        {panel !== null ? (
          <SidePanel panelKey={panel} title={PANEL_TITLES[panel]} onClose={closePanel}>
            {panel === "chain" ? <ChainPanel state={state} curveAxis={curveAxis} /> : null}
            {panel === "history" ? <HistoryPanel history={state.history} readOnly={readOnly} /> : null}
            {panel === "debug" ? <RequestView /> : null}
          </SidePanel>
        ) : null}
      </div>
    </div>
  );
}
