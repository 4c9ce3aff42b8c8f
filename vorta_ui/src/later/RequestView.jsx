// The last request sent to the AI, in the side panel (not built yet).
export function RequestView() {
  return null;
}
