import { useEffect, useRef, useState } from "react";
import { subscribe } from "../bridge/client.js";

export const LIVE_MS = 750;

/** Follows the spectrum events of one track: `value` is what `reducer(previous, event)` made of
    them, `live` stays true until 750 ms after the latest one. Events of other tracks, or without
    levels, are not counted; a value is never returned for another track than the one asked. */
export function useSpectrum(trackId, reducer) {
  const [kept, setKept] = useState({ trackId: null, value: undefined, live: false });
  const reducerRef = useRef(reducer);
  reducerRef.current = reducer;
  // The reducer runs outside React's updaters, once per event.
  const latest = useRef({ trackId: null, value: undefined });

  useEffect(() => {
    if (trackId === null || trackId === undefined || trackId === "") return undefined;
    let timer = null;
    let stop = () => {};
    try {
      stop = subscribe("mxo_spectrum", (event) => {
        if (!event || event.trackId !== trackId || !Array.isArray(event.levelsDb)) return;
        const previous = latest.current.trackId === trackId ? latest.current.value : undefined;
        const value = reducerRef.current(previous, event);
        latest.current = { trackId, value };
        setKept({ trackId, value, live: true });
        clearTimeout(timer);
        timer = setTimeout(() => {
          setKept((now) => (now.trackId === trackId ? { ...now, live: false } : now));
        }, LIVE_MS);
      });
    } catch {
      // No bridge, no spectrum.
    }
    return () => {
      stop();
      clearTimeout(timer);
      setKept((now) => (now.live ? { ...now, live: false } : now));
    };
  }, [trackId]);

  const mine = kept.trackId !== null && kept.trackId === trackId;
  return { value: mine ? kept.value : undefined, live: mine && kept.live };
}
