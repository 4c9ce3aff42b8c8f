import { useEffect, useRef } from "react";

/** A ref that says whether the component is still mounted, for answers that come back late. */
export function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** While `open`, a mouse press outside the element of `rootRef` calls `onOutside`. */
export function useOutsidePress(open, rootRef, onOutside) {
  const handler = useRef(onOutside);
  handler.current = onOutside;
  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event) => {
      if (rootRef.current && !rootRef.current.contains(event.target)) handler.current();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open, rootRef]);
}
