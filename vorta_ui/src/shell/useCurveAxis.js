import { useEffect, useRef, useState } from "react";
import { callNative } from "../bridge/client.js";

/** The display frequencies (Hz) that every curve of the state is sampled at, or null until the
    Vorta has told them. Asked for once per mount; a failure leaves the plots without curves. */
export function useCurveAxis() {
  const [axis, setAxis] = useState(null);
  const request = useRef(null);

  useEffect(() => {
    let live = true;
    if (!request.current) request.current = callNative("mxo_getCurveAxis");
    request.current.then(
      (answer) => {
        if (live && answer && typeof answer === "object" && Array.isArray(answer.frequenciesHz)) {
          setAxis(answer.frequenciesHz);
        }
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return axis;
}
