// The brand mark: a ribbon badge in the accent yellow with a dark wave on it, tilted a little to
// the left.
export function BrandMark({ size = 24 }) {
  return (
    <svg className="brand-mark" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
      <g transform="rotate(-5 16 16)">
        <path d="M7 3h18a3 3 0 0 1 3 3v23l-12-5.5L4 29V6a3 3 0 0 1 3-3z" fill="#ffe53b" />
        <path
          d="M9 13.5l3.2-4 3.6 8 3.6-8 3.6 4"
          fill="none"
          stroke="#141414"
          strokeWidth="2.6"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      </g>
    </svg>
  );
}

/** The mark and the name: "Brevant Vorta" in the top bar, "BREVANT VORTA" on the screens. */
export function Logo({ variant = "bar" }) {
  const screen = variant === "screen";
  return (
    <span className={`logo logo-${screen ? "screen" : "bar"}`}>
      <BrandMark size={screen ? 26 : 24} />
      <span className="logo-name">
        {screen ? "BREVANT " : "Brevant "}
        <span className="logo-dim">{screen ? "VORTA" : "Vorta"}</span>
      </span>
    </span>
  );
}
