// One proposal in the conversation: what it wants to change and why, a switch per move, the EQ of
// the suggestion, A/B, the amount and apply/discard; once it is settled, a footer saying what became
// of it. The card never changes itself: each action is a native call and the next state shows it.
import { useRef, useState } from "react";
import { callNative } from "../bridge/client.js";
import { formatCount, formatFraction, trackName } from "../format/format.js";
import { EqPlot, PlotLegend } from "../plot/EqPlot.jsx";
import { isEqMove, isPluginMove, moveBadge, moveLine, moveSentence } from "./moveText.js";
import "./proposalCard.css";
import { useMounted } from "../components/hooks.js";

const STATUS_WORDS = {
  proposed: "Suggested",
  applied: "Applied",
  cancelled: "Discarded",
  superseded: "Replaced",
  undone: "Undone",
};

const SETTLED_FOOTERS = {
  undone: "Undone \u00b7 back to the previous settings",
  superseded: "Replaced by a newer request \u00b7 nothing changed",
  cancelled: "Discarded \u00b7 nothing changed",
  proposed: "Not applied \u00b7 proposed in another project",
};

// Below this the planner asks before it acts, so the card says so.
const LOW_CONFIDENCE = 0.6;
const AMOUNT_MIN = 50;
const AMOUNT_MAX = 150;

const finite = (value) => typeof value === "number" && Number.isFinite(value);
const textOf = (value) => (typeof value === "string" ? value : "");
const plural = (n, word) => `${n} ${word}${n === 1 ? "" : "s"}`;

const amountOf = (proposal) => (finite(proposal.amountPercent) ? proposal.amountPercent : 100);

/** The largest and the summed absolute gain of the enabled EQ moves, or null when there is no move
    that is not a plug-in move. */
export function eqTotals(moves) {
  if (moves.length === 0 || moves.every(isPluginMove)) return null;
  let largest = 0;
  let total = 0;
  for (const move of moves) {
    const gain = move.settings?.gain_db;
    if (move.enabled !== true || !isEqMove(move.type) || !finite(gain)) continue;
    largest = Math.max(largest, Math.abs(gain));
    total += Math.abs(gain);
  }
  return { largest, total };
}

/** The track the suggestion plot shows: the selected one when it is a target, else the first target
    with a proposed curve. */
export function shownTrackId(targets, curves, selectedTrackId) {
  if (targets.some((t) => t.trackId === selectedTrackId)) return selectedTrackId;
  const first = targets.find((t) => Object.prototype.hasOwnProperty.call(curves, t.trackId));
  return first ? first.trackId : null;
}

function Header({ word, targets, confidence, credits }) {
  const low = finite(confidence) && confidence < LOW_CONFIDENCE;
  const threshold = formatFraction(LOW_CONFIDENCE);
  return (
    <div className="card-head">
      <span className="card-status">{word}</span>
      <span className="card-for" aria-hidden="true">
        for
      </span>
      <ul className="card-targets" aria-label="Target tracks">
        {targets.map((target, i) => (
          <li key={`${i}:${target.trackId}`}>
            {i > 0 ? "+ " : ""}
            {target.name}
          </li>
        ))}
      </ul>
      <span className="card-flex" />
      {finite(confidence) ? (
        <span
          className={low ? "card-confidence num is-low" : "card-confidence num"}
          title={low ? `Below ${threshold} Brevant asks first` : undefined}
        >
          {`${formatFraction(confidence)} sure`}
          {low ? " \u00b7 low" : ""}
          {low ? <span className="visually-hidden">{`. Brevant asks first below ${threshold}.`}</span> : null}
        </span>
      ) : null}
      {finite(credits) ? (
        <span className="card-credits num">{`\u00b7 ${formatCount(credits)} credit${credits === 1 ? "" : "s"}`}</span>
      ) : null}
    </div>
  );
}

function SuggestionPlot({ proposal, targets, moves, graph }) {
  const curves = proposal.proposedCurves && typeof proposal.proposedCurves === "object" ? proposal.proposedCurves : {};
  const tracks = Array.isArray(graph?.tracks) ? graph.tracks.filter((t) => t && typeof t === "object") : [];
  const drawable = (id) => tracks.some((t) => t.id === id) && Array.isArray(curves[id]);
  const shownId = shownTrackId(targets, curves, graph?.selectedTrackId);
  // Tabs are only worth showing when at least one target has something to draw.
  if (!targets.some((t) => drawable(t.trackId))) return null;

  const track = drawable(shownId) ? tracks.find((t) => t.id === shownId) : null;
  const target = targets.find((t) => t.trackId === shownId);
  const select = (id) => {
    callNative("mxo_selectTrack", id).catch((error) => console.error("mxo_selectTrack failed", error));
  };

  return (
    <div className="card-plot">
      {targets.length >= 2 ? (
        <div className="card-tabs" role="group" aria-label="Show the EQ of">
          {targets.map((t, i) => {
            const pressed = t.trackId === shownId;
            return (
              <button
                key={`${i}:${t.trackId}`}
                type="button"
                className={pressed ? "card-tab is-pressed" : "card-tab"}
                aria-pressed={pressed}
                onClick={() => {
                  if (!pressed) select(t.trackId);
                }}
              >
                {t.name}
              </button>
            );
          })}
        </div>
      ) : null}
      {track ? (
        <>
          <EqPlot
            size="card"
            trackId={shownId}
            trackName={trackName(track) || textOf(target?.name)}
            axis={Array.isArray(graph?.curveAxis) ? graph.curveAxis : null}
            currentCurve={Array.isArray(track.curveDb) ? track.curveDb : null}
            proposedCurve={curves[shownId]}
            bands={Array.isArray(track.bands) ? track.bands : []}
            moves={moves.filter((m) => m.enabled === true && m.trackId === shownId && isEqMove(m.type))}
            auditioning={proposal.auditioning === true}
          />
          <PlotLegend suggested />
        </>
      ) : null}
    </div>
  );
}

function MoveRow({ move, position, multi, targetName, open, pending, onToggle }) {
  const enabled = move.enabled === true;
  const number = (finite(move.index) ? move.index : position) + 1;
  const badge = moveBadge(move);
  const line = moveLine(move);
  const sentence = moveSentence(move);
  const source = textOf(move.source);
  const where = multi ? ` on ${targetName}` : "";
  return (
    <li className={enabled ? "card-move" : "card-move is-off"}>
      <span className={badge.number ? "move-badge is-number num" : "move-badge is-box"} aria-hidden="true">
        {badge.text}
      </span>
      <div className="move-body">
        {textOf(move.why) !== "" ? <p className="move-why">{move.why}</p> : null}
        <p className="move-line" aria-hidden="true">
          <span className="move-tag">{line.tag}</span>
          {line.text !== "" ? <span className="move-params num">{line.text}</span> : null}
          {multi ? <span className="move-track">{targetName}</span> : null}
          {multi && !enabled ? <span className="move-off">off</span> : null}
        </p>
        {source !== "" && !source.startsWith("user:") ? <p className="move-source">{source}</p> : null}
        <span className="visually-hidden">{`Move ${number}: ${sentence}${where}. ${enabled ? "Included." : "Excluded."}`}</span>
      </div>
      <button
        type="button"
        role="switch"
        className="move-switch"
        aria-checked={enabled}
        aria-label={`Include move ${number}, ${sentence}`}
        disabled={!open || pending}
        onClick={() => onToggle(move, !enabled)}
      >
        <span className="move-switch-knob" aria-hidden="true" />
      </button>
    </li>
  );
}

function ActionBar({ auditioning, pending, amount, enabledCount, onAudition, onAmount, onDiscard, onApply }) {
  const changes = plural(enabledCount, "change");
  let primary = `Apply ${changes}`;
  if (enabledCount === 0) primary = "Apply";
  else if (auditioning) primary = "Keep B";
  return (
    <div className="card-actions">
      <div className="card-ab" role="group" aria-label="Listen">
        <button
          type="button"
          className="ab-button"
          aria-pressed={!auditioning}
          disabled={pending}
          onClick={() => {
            if (auditioning) onAudition(false);
          }}
        >
          <span className="ab-letter">A</span>{" "}
          <span className="ab-word">Now</span>
          <span className="visually-hidden">, the current sound</span>
        </button>
        <button
          type="button"
          className="ab-button"
          aria-pressed={auditioning}
          disabled={pending}
          onClick={() => {
            if (!auditioning) onAudition(true);
          }}
        >
          <span className="ab-letter">B</span>{" "}
          <span className="ab-word">Suggested</span>
          <span className="visually-hidden">, with these changes</span>
        </button>
      </div>
      <label className="card-amount">
        <span className="card-amount-label">Amount</span>
        <input
          type="range"
          min={AMOUNT_MIN}
          max={AMOUNT_MAX}
          step={5}
          value={amount}
          aria-valuetext={`${amount} percent`}
          onChange={(event) => onAmount(Number(event.target.value))}
        />
        <span className="card-amount-value num" aria-hidden="true">{`${amount}%`}</span>
      </label>
      <span className="card-flex" />
      <button type="button" className="button small" disabled={pending} onClick={onDiscard}>
        Discard
      </button>
      <button
        type="button"
        className="button small primary"
        disabled={pending || enabledCount === 0}
        onClick={onApply}
      >
        {primary}
        {auditioning && enabledCount > 0 ? <span className="visually-hidden">{`, apply ${changes}`}</span> : null}
      </button>
    </div>
  );
}

function AppliedFooter({ proposal, historyEntry, readOnly }) {
  const mounted = useMounted();
  const [undoing, setUndoing] = useState(false);
  const time = textOf(historyEntry?.time);
  const fromPreview = proposal.appliedFromPreview === true;
  const changeId = textOf(proposal.changeId);
  const canUndo = changeId !== "" && readOnly !== true;

  const undo = () => {
    setUndoing(true);
    callNative("mxo_undo", changeId)
      .catch((error) => console.error("mxo_undo failed", error))
      .finally(() => {
        if (mounted.current) setUndoing(false);
      });
  };

  const separator = <span className="footer-sep" aria-hidden="true">{" \u00b7 "}</span>;
  return (
    <p className="card-footer is-applied">
      <span className="footer-dot" aria-hidden="true" />
      {historyEntry && time !== "" ? `Applied ${time}` : "Applied"}
      {fromPreview ? (
        <>
          {separator}
          this is what B played
        </>
      ) : null}
      {canUndo ? (
        <>
          {separator}
          <button
            type="button"
            className="footer-undo"
            aria-label={`Undo ${textOf(proposal.intent)}`}
            disabled={undoing}
            onClick={undo}
          >
            Undo
          </button>
          {fromPreview ? " to go back" : null}
        </>
      ) : null}
    </p>
  );
}

export function ProposalCard({ proposal, historyEntry = null, readOnly = false, graph = null }) {
  const p = proposal && typeof proposal === "object" ? proposal : {};
  const id = textOf(p.id);
  const status = textOf(p.status);
  const word = STATUS_WORDS[status] ?? status;
  const open = status === "proposed" && readOnly !== true;
  const targets = (Array.isArray(p.targets) ? p.targets : [])
    .filter((t) => t && typeof t === "object")
    .map((t) => ({ trackId: textOf(t.trackId), name: textOf(t.name) }));
  const moves = (Array.isArray(p.moves) ? p.moves : []).filter((m) => m && typeof m === "object");
  const multi = targets.length >= 2;
  const auditioning = p.auditioning === true;
  const enabledCount = moves.filter((m) => m.enabled === true).length;

  const mounted = useMounted();
  const pendingRef = useRef(false);
  const [pending, setPending] = useState(false);

  // The slider shows what the user dragged to until the state reports another amount.
  const stateAmount = amountOf(p);
  const [amount, setAmount] = useState(stateAmount);
  const [seenAmount, setSeenAmount] = useState(stateAmount);
  if (seenAmount !== stateAmount) {
    setSeenAmount(stateAmount);
    setAmount(stateAmount);
  }

  // One action at a time; what it changes arrives with the next state, so the result is unused.
  const run = (name, ...args) => {
    if (pendingRef.current) return;
    pendingRef.current = true;
    setPending(true);
    callNative(name, ...args)
      .catch((error) => console.error(`${name} failed`, error))
      .finally(() => {
        pendingRef.current = false;
        if (mounted.current) setPending(false);
      });
  };

  const changeAmount = (value) => {
    setAmount(value);
    callNative("mxo_setProposalAmount", id, value).catch((error) =>
      console.error("mxo_setProposalAmount failed", error),
    );
  };

  const nameOf = (trackId) => targets.find((t) => t.trackId === trackId)?.name ?? textOf(trackId);
  const totals = eqTotals(moves);
  const notes = [];
  if (totals) {
    notes.push(`Largest EQ move ${totals.largest.toFixed(1)} dB \u00b7 total ${totals.total.toFixed(1)} dB`);
  }
  if (amount !== 100) notes.push(`amount ${amount}%`);
  if (open && enabledCount === 0) notes.push("every change is off");

  let frame = "proposal-card";
  if (open) frame += " is-open";
  else if (status === "applied") frame += " is-applied";
  else frame += " is-faded";

  const previewWarning = textOf(p.previewWarning);
  const explain = textOf(p.explain);

  return (
    <article className={frame} data-proposal-id={id}>
      <Header word={word} targets={targets} confidence={p.confidence} credits={p.credits} />
      <h3 className="card-title">
        <span className="visually-hidden">{`${word} change: `}</span>
        {textOf(p.intent)}
      </h3>
      {explain !== "" ? <p className="card-explain">{explain}</p> : null}
      {open ? <SuggestionPlot proposal={p} targets={targets} moves={moves} graph={graph} /> : null}
      <div className="card-changes-head">
        <h4 className="card-changes-title">Changes</h4>
        <span className="card-changes-count num">{`${enabledCount} of ${moves.length} on`}</span>
      </div>
      <ul className="card-moves">
        {moves.map((move, i) => (
          <MoveRow
            key={finite(move.index) ? move.index : `at-${i}`}
            move={move}
            position={i}
            multi={multi}
            targetName={nameOf(move.trackId)}
            open={open}
            pending={pending}
            onToggle={(m, on) => run("mxo_setMoveEnabled", id, m.index, on)}
          />
        ))}
      </ul>
      {previewWarning !== "" ? (
        <p className="card-warning" role="alert">
          {previewWarning}
        </p>
      ) : null}
      {notes.length > 0 ? <p className="card-notes num">{notes.join(" \u00b7 ")}</p> : null}
      {open ? (
        <ActionBar
          auditioning={auditioning}
          pending={pending}
          amount={amount}
          enabledCount={enabledCount}
          onAudition={(on) => run("mxo_setAudition", id, on)}
          onAmount={changeAmount}
          onDiscard={() => run("mxo_cancelProposal", id)}
          onApply={() => run("mxo_applyProposal", id)}
        />
      ) : status === "applied" ? (
        <AppliedFooter proposal={p} historyEntry={historyEntry} readOnly={readOnly} />
      ) : SETTLED_FOOTERS[status] ? (
        <p className="card-footer">
          <span className="footer-dot" aria-hidden="true" />
          {SETTLED_FOOTERS[status]}
        </p>
      ) : null}
    </article>
  );
}
