// The change history, in the side panel (not built yet).
export function HistoryPanel() {
  return null;
}
