// The selected track's chain, in the side panel (not built yet).
export function ChainPanel() {
  return null;
}
