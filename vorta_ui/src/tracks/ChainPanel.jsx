// The shown track's whole chain in the side panel: its plot, the user's own plug-ins, the EQ
// bands and the processors, in signal order.
import { formatRole, formatSignedDb, trackName } from "../format/format.js";
import { EqPlot, PlotLegend, isActiveBand } from "../plot/EqPlot.jsx";
import { PROCESSOR_NAMES, processorParts } from "../proposal/moveText.js";
import { useSpectrum } from "../shell/useSpectrum.js";
import { NoTracksNote } from "./NoTracksNote.jsx";
import { bandLine, bandSpoken, bandTypeName, latestOpenProposal, NO_INSTRUMENT } from "./trackText.js";
import "./tracks.css";

export const PROCESSORS = ["compressor", "transient", "saturation", "width", "reverb"];
const BAND_COUNT = 8;
// The live mark only needs to know that events arrive.
const noteEvent = () => true;

const textOf = (value) => (typeof value === "string" ? value : "");

/** The track the panel shows: the selected one, else the first. */
export function shownTrack(state) {
  const tracks = Array.isArray(state?.tracks) ? state.tracks.filter((track) => track && typeof track === "object") : [];
  return tracks.find((track) => track.id === state.selectedTrackId) ?? tracks[0] ?? null;
}

/** A hosted plug-in's second line after its maker. */
export function pluginStatus(plugin) {
  if (plugin.status === "loading") return "Loading";
  if (plugin.status === "missing" || plugin.status === "failed") return textOf(plugin.message) || "Not available";
  if (plugin.bypassed === true) return "Bypassed";
  if (typeof plugin.latencySamples === "number" && plugin.latencySamples > 0) {
    return `Adds ${Math.round(plugin.latencySamples)} samples of delay`;
  }
  return textOf(plugin.format);
}

/** A module's settings under the names a move uses (thresholdDb -> threshold_db). */
export function moduleSettings(module) {
  const settings = {};
  for (const [key, value] of Object.entries(module ?? {})) {
    if (key === "enabled" || key === "owner" || key === "character") continue;
    settings[key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`)] = value;
  }
  return settings;
}

function LiveMark({ trackId }) {
  const { live } = useSpectrum(trackId, noteEvent);
  return (
    <span className={live ? "live-mark is-live" : "live-mark"}>
      <span className="live-dot" aria-hidden="true" />
      {live ? "Live" : "No signal"}
      <span className="visually-hidden">
        {live ? ": spectrum is updating" : ": no audio from this track right now"}
      </span>
    </span>
  );
}

function Trims({ track }) {
  const parts = [];
  if (typeof track.inputTrimDb === "number" && track.inputTrimDb !== 0) {
    parts.push(`Input trim ${formatSignedDb(track.inputTrimDb)} dB`);
  }
  if (typeof track.trimDb === "number" && track.trimDb !== 0) parts.push(`Output trim ${formatSignedDb(track.trimDb)} dB`);
  return parts.length ? <span className="chain-trims num">{parts.join(" · ")}</span> : null;
}

function Plugins({ plugins }) {
  return (
    <section className="chain-section">
      <h4 className="chain-heading">
        Your plugins <span className="chain-hint">first in the chain</span>
      </h4>
      <ul className="chain-rows" aria-label="Your plugins">
        {plugins.map((plugin, i) => {
          const maker = textOf(plugin.maker);
          return (
            <li key={textOf(plugin.id) || i} className="chain-row">
              <span className="chain-row-main">
                <span className="chain-row-name">{textOf(plugin.name)}</span>
                <span className="chain-row-detail">
                  {maker ? `${maker} · ` : ""}
                  {pluginStatus(plugin)}
                </span>
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function Bands({ bands, name }) {
  const active = (Array.isArray(bands) ? bands : []).filter(isActiveBand).sort((a, b) => a.index - b.index);
  const free = BAND_COUNT - active.length;
  return (
    <section className="chain-section">
      <h4 className="chain-heading">EQ</h4>
      {active.length ? (
        <ul className="chain-rows" aria-label={`EQ bands of ${name}`}>
          {active.map((band) => {
            const yours = band.owner === "user";
            return (
              <li key={band.index} className="chain-row">
                <span className="visually-hidden">{bandSpoken(band)}</span>
                <span className="chain-row-main" aria-hidden="true">
                  <span className={yours ? "band-disc is-yours" : "band-disc"}>{band.index + 1}</span>
                  <span className="chain-row-name">{bandTypeName(band)}</span>
                  <span className="chain-row-detail num">{bandLine(band)}</span>
                  {yours ? <span className="you-mark">You</span> : null}
                </span>
              </li>
            );
          })}
        </ul>
      ) : null}
      <p className="chain-note">{active.length === 0 ? "Flat: all 8 bands free" : `${free} of 8 bands free`}</p>
    </section>
  );
}

function Processors({ modules, name }) {
  const all = PROCESSORS.map((key) => ({ key, module: modules?.[key], label: PROCESSOR_NAMES[key]?.label ?? key }));
  const on = all.filter((p) => p.module?.enabled === true);
  const off = all.filter((p) => p.module?.enabled !== true);
  return (
    <section className="chain-section">
      <h4 className="chain-heading">
        Processors <span className="chain-hint">after the EQ, in signal order</span>
      </h4>
      {on.length ? (
        <ul className="chain-rows" aria-label={`Processors of ${name}`}>
          {on.map(({ key, module, label }) => {
            const parts = processorParts(key, moduleSettings(module), module.character);
            const byBrevant = module.owner === "ai";
            const spoken = [`${label}: on`, ...parts, byBrevant ? "set by Brevant" : "set by you"].join(", ");
            return (
              <li key={key} className="chain-row">
                <span className="visually-hidden">{spoken}</span>
                <span className="chain-row-main" aria-hidden="true">
                  <span className="chain-row-name">{label}</span>
                  <span className="chain-row-detail num">{parts.join(" · ")}</span>
                  {!byBrevant ? <span className="you-mark">You</span> : null}
                </span>
              </li>
            );
          })}
        </ul>
      ) : null}
      {off.length ? (
        <p className="chain-note">
          <span aria-hidden="true">
            {on.length === 0 ? "All off: " : "Off: "}
            {off.map((p) => p.label).join(", ")}
          </span>
          <span className="visually-hidden">
            {off.map((p) => `${p.label}: off${p.module?.owner === "user" ? ", set by you" : ""}`).join("; ")}
          </span>
        </p>
      ) : null}
    </section>
  );
}

export function ChainPanel({ state, curveAxis }) {
  const track = shownTrack(state);
  if (!track) return <NoTracksNote />;

  const name = trackName(track);
  const label = textOf(track.label).trim();
  const hostName = textOf(track.name);
  const proposal = latestOpenProposal(state.conversation);
  const curve = proposal?.proposedCurves?.[track.id];
  const proposedCurve = Array.isArray(curve) ? curve : null;
  const moves = proposal
    ? (Array.isArray(proposal.moves) ? proposal.moves : []).filter(
        (move) =>
          move &&
          move.trackId === track.id &&
          move.enabled !== false &&
          typeof move.type === "string" &&
          move.type.startsWith("eq."),
      )
    : [];
  const plugins = Array.isArray(track.plugins) ? track.plugins.filter((p) => p && typeof p === "object") : [];

  const warnings = [];
  if (track.connected !== true) warnings.push("Fenlo disconnected: changes can't reach this track");
  else if (track.hasAudio !== true) warnings.push("No signal yet: play the track so Brevant can hear it");
  if (track.bypassed === true) warnings.push("Fenlo bypassed");

  return (
    <div className="chain-panel">
      <div className="chain-head">
        <div className="chain-head-text">
          <h3 className="chain-name">{name}</h3>
          <p className="chain-sub">
            {formatRole(track.role) || NO_INSTRUMENT}
            {label && label !== hostName ? ` · host name ${hostName}` : ""}
          </p>
        </div>
        <LiveMark trackId={track.id} />
      </div>
      {warnings.map((text) => (
        <p key={text} className="chain-warning">
          {text}
        </p>
      ))}
      <div className="chain-plot">
        <EqPlot
          size="panel"
          trackId={track.id}
          trackName={name}
          axis={curveAxis ?? null}
          currentCurve={Array.isArray(track.curveDb) ? track.curveDb : null}
          proposedCurve={proposedCurve}
          bands={track.bands}
          moves={moves}
          auditioning={proposal?.auditioning === true}
        />
        <div className="chain-plot-foot">
          <PlotLegend suggested={proposedCurve !== null} />
          <Trims track={track} />
        </div>
      </div>
      {plugins.length ? <Plugins plugins={plugins} /> : null}
      <Bands bands={track.bands} name={name} />
      <Processors modules={track.modules} name={name} />
    </div>
  );
}
