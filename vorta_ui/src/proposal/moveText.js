// Texts of one proposal move: the row's badge, the line under it (tag and parameter parts) and the
// sentence read out by assistive technology. The chain panel uses the processor parts as well.
import {
  formatFrequency,
  formatLevel,
  formatNumber,
  formatQ,
  formatSignedDb,
  formatSignedInt,
} from "../format/format.js";

// badge "number": the move's position (index + 1) in a circle; any other text goes in a small box.
export const MOVE_TYPES = {
  "eq.highpass": { label: "High-pass", tag: "HIGH-PASS", badge: "number" },
  "eq.lowpass": { label: "Low-pass", tag: "LOW-PASS", badge: "number" },
  "eq.bell": { label: "Bell", tag: "BELL", badge: "number" },
  "eq.low_shelf": { label: "Low shelf", tag: "LOW SHELF", badge: "number" },
  "eq.high_shelf": { label: "High shelf", tag: "HIGH SHELF", badge: "number" },
  "eq.dynamic_bell": { label: "Dynamic bell", tag: "DYN BELL", badge: "number" },
  "gain.trim": { label: "Trim", tag: "TRIM", badge: "TRIM" },
  "gain.input": { label: "Input trim", tag: "INPUT TRIM", badge: "IN" },
  "dyn.compressor": { label: "Compressor", tag: "COMPRESSOR", badge: "COMP" },
  "dyn.transient": { label: "Transient shaper", tag: "TRANSIENT", badge: "TRNS" },
  "color.saturation": { label: "Saturation", tag: "SATURATION", badge: "SAT" },
  "stereo.width": { label: "Stereo width", tag: "WIDTH", badge: "WIDE" },
  "space.reverb": { label: "Reverb", tag: "REVERB", badge: "VERB" },
  "module.off": { label: "Processor off", tag: "OFF", badge: "OFF" },
  "plugin.set": { label: "Your plugin", tag: "YOUR PLUGIN", badge: "YOURS" },
  "plugin.preset": { label: "Your plugin's preset", tag: "PRESET", badge: "YOURS" },
};

export const PROCESSOR_NAMES = {
  compressor: { label: "Compressor", tag: "COMPRESSOR" },
  transient: { label: "Transient shaper", tag: "TRANSIENT" },
  saturation: { label: "Saturation", tag: "SATURATION" },
  width: { label: "Stereo width", tag: "WIDTH" },
  reverb: { label: "Reverb", tag: "REVERB" },
};

const PROCESSOR_OF_TYPE = {
  "dyn.compressor": "compressor",
  "dyn.transient": "transient",
  "color.saturation": "saturation",
  "stereo.width": "width",
  "space.reverb": "reverb",
};

const counts = (value) => typeof value === "number" && Number.isFinite(value);
const whole = (value) => formatNumber(value, 0);
// Always one decimal, unlike the number rule which drops a trailing zero.
const oneDecimal = (value) => {
  const text = (Math.round(Math.abs(value) * 10) / 10).toFixed(1);
  return value < 0 && text !== "0.0" ? `\u2212${text}` : text;
};

export const isEqMove = (type) => typeof type === "string" && type.startsWith("eq.");
const isTrim = (type) => type === "gain.trim" || type === "gain.input";
export const isPluginMove = (move) => !!move && move.plugin !== null && typeof move.plugin === "object";

/** The type's texts; an unknown type shows its own name. */
export function moveType(type) {
  const known = MOVE_TYPES[type];
  if (known) return known;
  const name = typeof type === "string" && type ? type : "Change";
  return { label: name, tag: name.toUpperCase(), badge: "number" };
}

/** The processor a move works on ("compressor" …), or null. */
export function moveProcessor(move) {
  if (!move) return null;
  if (move.type === "module.off") return PROCESSOR_NAMES[move.module] ? move.module : null;
  return PROCESSOR_OF_TYPE[move.type] || null;
}

/** What the badge shows: the number for EQ moves, else the type's badge text. */
export function moveBadge(move) {
  const { badge } = moveType(move?.type);
  if (badge !== "number") return { number: false, text: badge };
  return { number: true, text: String((counts(move?.index) ? move.index : 0) + 1) };
}

// Mix below 100 is worth saying for processors that are normally fully wet.
function mixPart(settings) {
  const mix = settings.mix_pct;
  return counts(mix) && Math.round(mix) < 100 ? [`${whole(mix)}% mix`] : [];
}

/** Parameter parts of a processor move (settings by their move key names). */
export function processorParts(processor, settings, character) {
  const s = settings && typeof settings === "object" ? settings : {};
  const parts = [];
  switch (processor) {
    case "compressor": {
      const ratio = counts(s.ratio) ? `${formatNumber(s.ratio)}:1` : "";
      const at = counts(s.threshold_db) ? `at ${formatLevel(s.threshold_db)}` : "";
      if (ratio || at) parts.push([ratio, at].filter(Boolean).join(" "));
      if (counts(s.attack_ms) && counts(s.release_ms)) {
        parts.push(`${formatNumber(s.attack_ms, 1)}/${whole(s.release_ms)} ms`);
      } else if (counts(s.attack_ms)) {
        parts.push(`attack ${formatNumber(s.attack_ms, 1)} ms`);
      } else if (counts(s.release_ms)) {
        parts.push(`release ${whole(s.release_ms)} ms`);
      }
      if (counts(s.knee_db)) parts.push(`knee ${formatNumber(s.knee_db)} dB`);
      if (counts(s.makeup_db) && formatSignedDb(s.makeup_db) !== "0.0") {
        parts.push(`${formatSignedDb(s.makeup_db)} dB makeup`);
      }
      parts.push(...mixPart(s));
      break;
    }
    case "transient":
      if (counts(s.attack_pct)) parts.push(`attack ${formatSignedInt(s.attack_pct)}%`);
      if (counts(s.sustain_pct)) parts.push(`sustain ${formatSignedInt(s.sustain_pct)}%`);
      break;
    case "saturation":
      if (typeof character === "string" && character !== "") parts.push(character);
      if (counts(s.drive_db)) parts.push(`drive ${oneDecimal(s.drive_db)} dB`);
      if (counts(s.tone_pct)) parts.push(`tone ${formatSignedInt(s.tone_pct)}`);
      parts.push(...mixPart(s));
      break;
    case "width":
      if (counts(s.width_pct)) parts.push(`${whole(s.width_pct)}%`);
      if (counts(s.mono_below_hz) && s.mono_below_hz > 0) {
        parts.push(`mono below ${formatFrequency(s.mono_below_hz)}`);
      }
      break;
    case "reverb":
      if (counts(s.decay_s)) parts.push(`${oneDecimal(s.decay_s)} s`);
      if (counts(s.predelay_ms)) parts.push(`pre ${whole(s.predelay_ms)} ms`);
      if (counts(s.size_pct)) parts.push(`size ${whole(s.size_pct)}`);
      if (counts(s.damping_pct)) parts.push(`damping ${whole(s.damping_pct)}`);
      if (counts(s.low_cut_hz) && counts(s.high_cut_hz)) {
        parts.push(`${formatFrequency(s.low_cut_hz)}\u2013${formatFrequency(s.high_cut_hz)}`);
      }
      if (counts(s.mix_pct)) parts.push(`${whole(s.mix_pct)}% wet`);
      break;
    default:
      break;
  }
  return parts;
}

function eqParts(type, s) {
  const parts = [];
  if (counts(s.freq_hz)) parts.push(formatFrequency(s.freq_hz));
  if (type === "eq.highpass" || type === "eq.lowpass") {
    if (counts(s.slope_db_oct)) parts.push(`${formatNumber(s.slope_db_oct)} dB/oct`);
  } else if (counts(s.gain_db)) {
    parts.push(`${formatSignedDb(s.gain_db)} dB`);
  }
  if ((type === "eq.bell" || type === "eq.dynamic_bell") && counts(s.q)) parts.push(formatQ(s.q));
  if (type === "eq.dynamic_bell" && counts(s.threshold_db)) {
    parts.push(`above ${formatLevel(s.threshold_db)}`);
  }
  return parts;
}

function pluginParts(plugin) {
  const parts = [];
  if (typeof plugin.preset === "string" && plugin.preset !== "") parts.push(`Preset ${plugin.preset}`);
  for (const change of Array.isArray(plugin.changes) ? plugin.changes : []) {
    parts.push(`${change?.name ?? ""} ${change?.from ?? ""} \u2192 ${change?.to ?? ""}`);
  }
  return parts;
}

const pluginName = (plugin) =>
  typeof plugin.name === "string" && plugin.name !== "" ? plugin.name : MOVE_TYPES["plugin.set"].label;

/** The parameter parts of any move. */
export function moveParts(move) {
  if (!move) return [];
  if (isPluginMove(move)) return pluginParts(move.plugin);
  const settings = move.settings && typeof move.settings === "object" ? move.settings : {};
  if (isEqMove(move.type)) return eqParts(move.type, settings);
  if (isTrim(move.type)) return counts(settings.gain_db) ? [`${formatSignedDb(settings.gain_db)} dB`] : [];
  if (move.type === "module.off") return ["off"];
  const processor = PROCESSOR_OF_TYPE[move.type];
  return processor ? processorParts(processor, settings, move.character) : [];
}

/** The tag in the move's box and the parts after it, joined " · ". */
export function moveLine(move) {
  let tag;
  if (isPluginMove(move)) tag = pluginName(move.plugin).toUpperCase();
  else if (move?.type === "module.off") {
    const processor = moveProcessor(move);
    tag = processor ? PROCESSOR_NAMES[processor].tag : MOVE_TYPES["module.off"].tag;
  } else tag = moveType(move?.type).tag;
  return { tag, text: moveParts(move).join(" \u00b7 ") };
}

/** The move as one sentence for assistive technology. */
export function moveSentence(move) {
  const parts = moveParts(move);
  if (isPluginMove(move)) {
    const name = pluginName(move.plugin);
    return parts.length ? `${name}: ${parts.join(", ")}` : name;
  }
  if (move?.type === "module.off") {
    const processor = moveProcessor(move);
    return `${processor ? PROCESSOR_NAMES[processor].label : "Processor"} off`;
  }
  const { label } = moveType(move?.type);
  if (parts.length === 0) return label;
  const joiner = isEqMove(move.type) || isTrim(move.type) ? " " : ", ";
  return `${label} ${parts.join(joiner)}`;
}
