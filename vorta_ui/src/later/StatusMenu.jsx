// The top bar's status menu (not built yet).
export function StatusMenu() {
  return null;
}
