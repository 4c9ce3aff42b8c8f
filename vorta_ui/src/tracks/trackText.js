// What the picker and the chain panel say about a track and its bands.
import { formatFrequency, formatLevel, formatNumber, formatQ, formatRole, formatSignedDb } from "../format/format.js";

export const NO_INSTRUMENT = "Instrument not detected";

/** "good" when connected, running and hearing audio; "idle" when connected but bypassed or
    silent; "bad" when the Fenlo is gone. */
export function trackStatus(track) {
  if (track?.connected !== true) return "bad";
  if (track.bypassed === true || track.hasAudio !== true) return "idle";
  return "good";
}

export function trackNote(track) {
  if (track?.connected !== true) return "Fenlo disconnected";
  if (track.bypassed === true) return "Fenlo bypassed";
  if (track.hasAudio !== true) return "No signal yet";
  return formatRole(track.role) || NO_INSTRUMENT;
}

/** The newest proposal still waiting for the user: walking back from the newest item. */
export function latestOpenProposal(items) {
  if (!Array.isArray(items)) return null;
  for (let i = items.length - 1; i >= 0; i--) {
    const proposal = items[i]?.kind === "proposal" ? items[i].proposal : null;
    if (proposal && proposal.status === "proposed") return proposal;
  }
  return null;
}

/** Ids of the tracks a proposal would change. */
export function proposalTargets(proposal) {
  const targets = Array.isArray(proposal?.targets) ? proposal.targets : [];
  return new Set(targets.map((target) => target?.trackId).filter((id) => typeof id === "string"));
}

const TYPE_NAMES = {
  off: "Off",
  highpass: "High-pass",
  lowpass: "Low-pass",
  bell: "Bell",
  low_shelf: "Low shelf",
  high_shelf: "High shelf",
};

const isPass = (band) => band.type === "highpass" || band.type === "lowpass";
const isDynamicBell = (band) => band.type === "bell" && band.dynamic === true;

export function bandTypeName(band) {
  if (isDynamicBell(band)) return "Dynamic bell";
  return TYPE_NAMES[band?.type] ?? band?.type ?? "";
}

/** The band's value parts: slope for the pass filters, else gain (and Q for bells). The dynamic
    bell's threshold is kept apart, as it is spoken differently. */
export function bandValueParts(band) {
  if (!band || band.type === "off") return [];
  if (isPass(band)) return [`${formatNumber(band.slopeDbOct)} dB/oct`];
  const parts = [`${formatSignedDb(band.gainDb)} dB`];
  if (band.type === "bell") parts.push(formatQ(band.q));
  return parts;
}

export function bandThreshold(band) {
  return isDynamicBell(band) ? `above ${formatLevel(band.thresholdDb)}` : null;
}

/** The row of a band as shown: "<type> <frequency> · <value>". */
export function bandLine(band) {
  const threshold = bandThreshold(band);
  const parts = [formatFrequency(band.freqHz), ...bandValueParts(band), ...(threshold ? [threshold] : [])];
  return parts.join(" · ");
}

/** The row of a band as spoken. */
export function bandSpoken(band) {
  const threshold = bandThreshold(band);
  const value = bandValueParts(band).join(", ");
  return (
    `Band ${band.index + 1}: ${bandTypeName(band)}, ${formatFrequency(band.freqHz)}, ` +
    `${value ? `${value}, ` : ""}${threshold ? `${threshold}, ` : ""}` +
    `${band.owner === "ai" ? "set by Brevant" : "set by you"}`
  );
}
