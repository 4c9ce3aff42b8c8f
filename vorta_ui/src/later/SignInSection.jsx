// The sign-in box at the top of the conversation (not built yet).
export function SignInSection() {
  return null;
}
