// How the page prints numbers, times and names. Every view goes through these so that the same
// value reads the same everywhere; a value that is not a finite number prints as a dash.

export const DASH = "—";
const MINUS = "\u2212";
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

const finite = (value) => typeof value === "number" && Number.isFinite(value);

// Rounds the magnitude, so that -2.45 and 2.45 round alike.
const roundAbs = (value, digits) => {
  const scale = 10 ** digits;
  return Math.round(Math.abs(value) * scale) / scale;
};

/** 1000 Hz and above in kHz with at most one decimal (1 kHz, 2.5 kHz); below in whole Hz. */
export function formatFrequency(hz) {
  if (!finite(hz)) return DASH;
  if (hz >= 1000) {
    const khz = Math.round(hz / 100) / 10;
    return `${Number.isInteger(khz) ? khz : khz.toFixed(1)} kHz`;
  }
  return `${Math.round(hz)} Hz`;
}

/** One decimal with its sign: "+1.5", "−3.0"; zero is "0.0". */
export function formatSignedDb(db) {
  if (!finite(db)) return DASH;
  const magnitude = roundAbs(db, 1);
  if (magnitude === 0) return "0.0";
  return `${db > 0 ? "+" : MINUS}${magnitude.toFixed(1)}`;
}

/** "Q" and the value, always with one decimal: "Q0.7". */
export function formatQ(q) {
  if (!finite(q)) return DASH;
  return `Q${(Math.round(q * 10) / 10).toFixed(1)}`;
}

/** Rounded to `digits` decimals without trailing zeros (2.5, 12); negatives take the minus sign. */
export function formatNumber(value, digits = 1) {
  if (!finite(value)) return DASH;
  const magnitude = roundAbs(value, digits);
  if (magnitude === 0) return "0";
  let text = magnitude.toFixed(digits);
  if (text.includes(".")) text = text.replace(/0+$/, "").replace(/\.$/, "");
  return value < 0 ? `${MINUS}${text}` : text;
}

/** A whole number with its sign: "+3", "−2"; zero is "0". */
export function formatSignedInt(value) {
  if (!finite(value)) return DASH;
  const magnitude = roundAbs(value, 0);
  if (magnitude === 0) return "0";
  return `${value > 0 ? "+" : MINUS}${magnitude}`;
}

/** A level in dBFS, one decimal at most. */
export function formatLevel(db) {
  if (!finite(db)) return DASH;
  return `${formatNumber(db, 1)} dBFS`;
}

const counts = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

/** A whole number with thousands separators: 1,250. */
export function formatCount(value) {
  if (!finite(value)) return DASH;
  return counts.format(Math.round(value));
}

/** A share from 0 to 1 (clamped) as a whole percentage: 72%. */
export function formatFraction(value) {
  if (!finite(value)) return DASH;
  return `${Math.round(Math.min(1, Math.max(0, value)) * 100)}%`;
}

const sameDay = (a, b) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

const two = (n) => String(n).padStart(2, "0");

/** A moment (ms since the epoch) in local time: "Today 14:05", "Yesterday 09:30", "3 Feb",
    "3 Feb 2025" in another year; empty for no moment. `now` is for tests. */
export function formatTimeOfDay(ms, now = Date.now()) {
  if (!finite(ms) || ms <= 0) return "";
  const at = new Date(ms);
  const today = new Date(now);
  const clock = `${two(at.getHours())}:${two(at.getMinutes())}`;
  if (sameDay(at, today)) return `Today ${clock}`;
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(at, yesterday)) return `Yesterday ${clock}`;
  const day = `${at.getDate()} ${MONTHS[at.getMonth()]}`;
  return at.getFullYear() === today.getFullYear() ? day : `${day} ${at.getFullYear()}`;
}

/** A role as people write it: "low_end" reads "Low end"; nothing for no role. */
export function formatRole(role) {
  if (typeof role !== "string") return "";
  const text = role.replace(/_/g, " ").trim();
  return text ? text[0].toUpperCase() + text.slice(1) : "";
}

/** The name the user gave the track, else the one the host reports. */
export function trackName(track) {
  if (!track || typeof track !== "object") return "";
  if (typeof track.label === "string" && track.label.trim() !== "") return track.label;
  return typeof track.name === "string" ? track.name : "";
}
