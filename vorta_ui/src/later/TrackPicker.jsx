// The track picker of the top bar (not built yet).
export function TrackPicker() {
  return null;
}
