import { trackStatus } from "./trackText.js";

/** The dot before a track's name: filled good, hollow idle, or filled bad. */
export function StateDot({ track }) {
  return <span className={`track-dot track-dot-${trackStatus(track)}`} aria-hidden="true" />;
}
