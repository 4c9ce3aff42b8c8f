// A track's EQ curve over its measured spectrum, with the band nodes and, when a proposal is open,
// its curve and nodes dashed. Everything is drawn in the size's own units and scales to the box.
import { useId } from "react";
import { useSpectrum } from "../shell/useSpectrum.js";
import {
  curvePath,
  curveValueAt,
  dbToY,
  fillPath,
  freqToX,
  gridOf,
  plotSize,
  spectrumPaths,
  spectrumReducer,
} from "./geometry.js";
import "./plot.css";

const PASS_TYPES = ["highpass", "lowpass"];
const PASS_MOVES = ["eq.highpass", "eq.lowpass"];
const NODE_R = 8.5;

const finite = (value) => typeof value === "number" && Number.isFinite(value);

export const isActiveBand = (band) => !!band && typeof band === "object" && typeof band.type === "string" && band.type !== "off";

export function activeBands(bands) {
  return Array.isArray(bands) ? bands.filter(isActiveBand) : [];
}

/** What the tag in the corner says is being heard. */
export function plotTag({ proposedDrawn, auditioning, anyBand }) {
  if (proposedDrawn) return auditioning ? "Hearing B" : "Hearing A";
  return anyBand ? "Current" : "Flat";
}

export function plotTitle(trackName, activeCount, hasProposed, auditioning) {
  let text = `EQ of ${trackName} over its measured spectrum. `;
  if (activeCount === 0) text += "No active bands. ";
  else text += `${activeCount} active band${activeCount === 1 ? "" : "s"}. `;
  if (hasProposed) {
    text += `A proposed change is drawn dashed; you are hearing ${auditioning ? "B, the proposal" : "A, the current settings"}.`;
  }
  return text;
}

// Nodes never sit on the very edge of the area, so that their numbers stay readable.
const nodeY = (size, y) => Math.min(size.top + size.h - 10, Math.max(size.top + 10, y));

function Node({ x, y, number, className }) {
  return (
    <g className={className}>
      <circle cx={x} cy={y} r={NODE_R} />
      <text x={x} y={y + 3.5} textAnchor="middle">
        {number}
      </text>
    </g>
  );
}

function Grid({ size }) {
  const grid = gridOf(size);
  const bottom = size.top + size.h;
  const right = size.left + size.w;
  return (
    <g className="eq-grid">
      <rect className="eq-grid-bg" x={size.left} y={size.top} width={size.w} height={size.h} />
      {grid.vertical.map((line) => (
        <line
          key={`v${line.hz}`}
          className={line.major ? "eq-grid-major" : "eq-grid-minor"}
          x1={line.x}
          x2={line.x}
          y1={size.top}
          y2={bottom}
        />
      ))}
      {grid.horizontal.map((line) => (
        <line
          key={`h${line.db}`}
          className={line.zero ? "eq-grid-zero" : line.major ? "eq-grid-major" : "eq-grid-minor"}
          x1={size.left}
          x2={right}
          y1={line.y}
          y2={line.y}
        />
      ))}
      {grid.dbLabels.map((label) => (
        <text key={`d${label.db}`} className="eq-label" x={label.x} y={label.y} textAnchor="end">
          {label.text}
        </text>
      ))}
      {grid.hzLabels.map((label) => (
        <text key={`f${label.hz}`} className="eq-label" x={label.x} y={label.y} textAnchor={label.anchor}>
          {label.text}
        </text>
      ))}
    </g>
  );
}

export function EqPlot({
  size: sizeName = "default",
  trackId,
  trackName = "",
  axis = null,
  currentCurve = null,
  proposedCurve = null,
  bands = [],
  moves = [],
  auditioning = false,
}) {
  const size = plotSize(sizeName);
  // SVG references need ids without the punctuation React puts in its own.
  const uid = `eq${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const { value: spectrum } = useSpectrum(trackId, spectrumReducer);

  const hasAxis = Array.isArray(axis);
  const hasProposed = Array.isArray(proposedCurve) && proposedCurve.length > 0;
  const current = Array.isArray(currentCurve) ? currentCurve : null;
  const hearing = auditioning && hasProposed;

  const active = activeBands(bands).slice().sort((a, b) => a.index - b.index);
  const eqMoves = (Array.isArray(moves) ? moves : []).filter(
    (move) =>
      move &&
      typeof move.type === "string" &&
      move.type.startsWith("eq.") &&
      move.enabled !== false &&
      finite(move.settings?.freq_hz),
  );

  const specPaths = hasAxis ? spectrumPaths(size, axis, spectrum) : null;
  const currentPath = hasAxis && current ? curvePath(size, axis, current) : "";
  const proposedPath = hasAxis && hasProposed ? curvePath(size, axis, proposedCurve) : "";
  const heardPath = hasAxis ? fillPath(size, axis, hearing ? proposedCurve : current) : "";
  const tag = plotTag({ proposedDrawn: proposedPath !== "", auditioning, anyBand: active.length > 0 });
  const dim = hearing ? " is-dimmed" : "";

  return (
    <div className={`eq-plot eq-plot-${sizeName}`}>
      <svg
        className="eq-svg"
        viewBox={`0 0 ${size.width} ${size.height}`}
        role="img"
        aria-labelledby={`${uid}-title`}
      >
        <title id={`${uid}-title`}>{plotTitle(trackName, active.length, hasProposed, auditioning)}</title>
        <defs>
          <clipPath id={`${uid}-clip`}>
            <rect x={size.left} y={size.top} width={size.w} height={size.h} />
          </clipPath>
          <linearGradient id={`${uid}-spec`} x1="0" y1="0" x2="0" y2="1">
            <stop className="eq-spec-stop" offset="0" stopOpacity="0.34" />
            <stop className="eq-spec-stop" offset="1" stopOpacity="0.03" />
          </linearGradient>
        </defs>
        <Grid size={size} />
        <g clipPath={`url(#${uid}-clip)`}>
          {specPaths ? (
            <>
              <path className="eq-spec-area" d={specPaths.area} fill={`url(#${uid}-spec)`} />
              <path className="eq-spec-line" d={specPaths.line} />
            </>
          ) : null}
          {heardPath ? <path className={`eq-fill${dim}`} d={heardPath} /> : null}
          {currentPath ? <path className={`eq-current${dim}`} d={currentPath} /> : null}
          {proposedPath ? <path className="eq-proposed" d={proposedPath} /> : null}
        </g>
        <g className={`eq-nodes${dim}`}>
          {active.map((band) => {
            const onCurve = PASS_TYPES.includes(band.type);
            const db = onCurve ? curveValueAt(hasAxis ? axis : null, current, band.freqHz) : band.gainDb;
            return (
              <Node
                key={`b${band.index}`}
                className={band.owner === "user" ? "eq-node is-yours" : "eq-node"}
                x={freqToX(size, band.freqHz)}
                y={nodeY(size, dbToY(size, db))}
                number={band.index + 1}
              />
            );
          })}
        </g>
        {hasProposed ? (
          <g className="eq-proposed-nodes">
            {eqMoves.map((move) => {
              const hz = move.settings.freq_hz;
              const db = PASS_MOVES.includes(move.type)
                ? curveValueAt(hasAxis ? axis : null, proposedCurve, hz)
                : finite(move.settings.gain_db)
                  ? move.settings.gain_db
                  : 0;
              return (
                <Node
                  key={`m${move.index}`}
                  className="eq-node-proposed"
                  x={freqToX(size, hz)}
                  y={nodeY(size, dbToY(size, db))}
                  number={move.index + 1}
                />
              );
            })}
          </g>
        ) : null}
        <text className="eq-tag" x={size.left + size.w - 8} y={size.top + 16} textAnchor="end">
          {tag}
        </text>
      </svg>
    </div>
  );
}

/** The key under a plot: what each line is. */
export function PlotLegend({ suggested = false }) {
  return (
    <ul className="plot-legend">
      <li>
        <span className="legend-swatch legend-measured" aria-hidden="true" />
        Measured
      </li>
      <li>
        <span className="legend-swatch legend-current" aria-hidden="true" />
        Current
      </li>
      {suggested ? (
        <li>
          <span className="legend-swatch legend-suggested" aria-hidden="true" />
          Suggested
        </li>
      ) : null}
    </ul>
  );
}
