// Where things go on an EQ plot: frequency runs logarithmically from 20 Hz to 20 kHz across the
// inner area, dB linearly over the size's range, and every curve is a polyline of SVG path text.

export const F_MIN = 20;
export const F_MAX = 20000;
const MINUS = "\u2212";

const SIZES = {
  default: { width: 560, height: 250, left: 34, right: 8, top: 10, bottom: 22, range: 18 },
  card: { width: 640, height: 160, left: 30, right: 8, top: 8, bottom: 20, range: 12 },
  panel: { width: 364, height: 220, left: 30, right: 8, top: 10, bottom: 20, range: 18 },
};

/** A plot size with its inner width `w` and height `h`; unknown names get the default. */
export function plotSize(name) {
  const size = SIZES[name] ?? SIZES.default;
  return {
    ...size,
    w: size.width - size.left - size.right,
    h: size.height - size.top - size.bottom,
  };
}

const finite = (value) => typeof value === "number" && Number.isFinite(value);
const clamp = (value, lo, hi) => Math.min(hi, Math.max(lo, value));

export function freqToX(size, hz) {
  const f = finite(hz) && hz > 0 ? clamp(hz, F_MIN, F_MAX) : F_MIN;
  return size.left + (size.w * Math.log(f / F_MIN)) / Math.log(F_MAX / F_MIN);
}

export function dbToY(size, db) {
  const value = finite(db) ? clamp(db, -size.range, size.range) : 0;
  return size.top + size.h * (1 - (value + size.range) / (2 * size.range));
}

/** One decimal, and never "-0". */
export function coord(value) {
  const rounded = Math.round(value * 10) / 10;
  return String(rounded === 0 ? 0 : rounded);
}

/** "M x,y" then "L x,y" for each further point; fewer than 2 points make no path (""). */
export function pathOf(points) {
  if (!Array.isArray(points) || points.length < 2) return "";
  return points.map(([x, y], i) => `${i === 0 ? "M" : "L"}${coord(x)},${coord(y)}`).join("");
}

/** The points of values sampled over the axis: as many as both have. */
export function curvePoints(size, axis, values) {
  if (!Array.isArray(axis) || !Array.isArray(values)) return [];
  const n = Math.min(axis.length, values.length);
  const points = [];
  for (let i = 0; i < n; i++) points.push([freqToX(size, axis[i]), dbToY(size, values[i])]);
  return points;
}

export function curvePath(size, axis, values) {
  return pathOf(curvePoints(size, axis, values));
}

/** The shape between a curve and the 0 dB line, for the fill of what is heard. */
export function fillPath(size, axis, values) {
  const points = curvePoints(size, axis, values);
  if (points.length < 2) return "";
  const zero = dbToY(size, 0);
  return `${pathOf([...points, [points[points.length - 1][0], zero], [points[0][0], zero]])}Z`;
}

/** A curve's value at a frequency: log-frequency interpolation between axis points, the end
    values held beyond them; 0 without an axis. */
export function curveValueAt(axis, values, hz) {
  if (!Array.isArray(axis) || !Array.isArray(values)) return 0;
  const n = Math.min(axis.length, values.length);
  if (n === 0) return 0;
  if (!finite(hz) || hz <= axis[0]) return values[0];
  for (let i = 1; i < n; i++) {
    if (hz <= axis[i]) {
      const lo = Math.log(axis[i - 1]);
      const span = Math.log(axis[i]) - lo;
      if (!(span > 0)) return values[i];
      const t = (Math.log(hz) - lo) / span;
      return values[i - 1] + (values[i] - values[i - 1]) * t;
    }
  }
  return values[n - 1];
}

const MAJOR_HZ = [50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];

const hzLabel = (hz) => (hz >= 1000 ? `${hz / 1000}k` : String(hz));

/** A dB value as the grid prints it: "+6", "−6", "0". */
export function dbLabel(db) {
  if (db === 0) return "0";
  return db > 0 ? `+${db}` : `${MINUS}${-db}`;
}

/** The grid of a plot size: vertical and horizontal lines and their labels. */
export function gridOf(size) {
  const vertical = [];
  for (let decade = 10; decade <= F_MAX; decade *= 10) {
    for (let k = 1; k <= 9; k++) {
      const hz = k * decade;
      if (hz > F_MIN && hz <= F_MAX) vertical.push({ hz, x: freqToX(size, hz), major: MAJOR_HZ.includes(hz) });
    }
  }
  const horizontal = [];
  for (let db = -size.range; db <= size.range; db += 3) {
    horizontal.push({ db, y: dbToY(size, db), zero: db === 0, major: db % 6 === 0 });
  }
  const dbLabels = horizontal
    .filter((line) => line.major)
    .map((line) => ({ db: line.db, text: dbLabel(line.db), x: size.left - 6, y: line.y + 3.5 }));
  const hzLabels = MAJOR_HZ.map((hz, i) => ({
    hz,
    text: hzLabel(hz),
    x: freqToX(size, hz),
    y: size.height - 5,
    anchor: i === MAJOR_HZ.length - 1 ? "end" : "middle",
  }));
  return { vertical, horizontal, dbLabels, hzLabels };
}

// How far the reference may fall between two spectrum events.
export const REFERENCE_FALL_DB = 0.25;

/** Reducer for useSpectrum: keeps the event's levels and a reference that jumps up to the
    loudest level at once but falls by at most 0.25 dB per event. The reference stays null until
    an event brings a finite level. */
export function spectrumReducer(previous, event) {
  const levels = Array.isArray(event?.levelsDb) ? event.levelsDb : [];
  const before = finite(previous?.reference) ? previous.reference : null;
  let loudest = -Infinity;
  for (const level of levels) if (finite(level) && level > loudest) loudest = level;
  let reference = before;
  if (loudest !== -Infinity) reference = before === null ? loudest : Math.max(loudest, before - REFERENCE_FALL_DB);
  return { levels, reference };
}

/** A level's height as a share of the plot, 60 dB below the reference being nothing. */
export function levelFraction(reference, level) {
  if (!finite(level) || !finite(reference)) return 0;
  return clamp(1 - (reference - level) / 60, 0, 1);
}

export function levelToY(size, fraction) {
  return size.top + 0.18 * size.h + 0.82 * size.h * (1 - fraction);
}

/** The spectrum line and the area under it, or nothing before a reference exists. */
export function spectrumPaths(size, axis, spectrum) {
  if (!Array.isArray(axis) || !spectrum || !finite(spectrum.reference)) return null;
  const n = Math.min(axis.length, spectrum.levels.length);
  const points = [];
  for (let i = 0; i < n; i++) {
    points.push([freqToX(size, axis[i]), levelToY(size, levelFraction(spectrum.reference, spectrum.levels[i]))]);
  }
  const line = pathOf(points);
  if (!line) return null;
  const bottom = size.top + size.h;
  const area = `${pathOf([...points, [points[n - 1][0], bottom], [points[0][0], bottom]])}Z`;
  return { line, area };
}
