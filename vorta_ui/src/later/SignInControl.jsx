// The top bar's sign-in button (not built yet).
export function SignInControl() {
  return null;
}
