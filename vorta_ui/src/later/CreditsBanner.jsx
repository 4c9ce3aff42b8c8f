// The out-of-credits banner above the composer (not built yet).
export function CreditsBanner() {
  return null;
}
