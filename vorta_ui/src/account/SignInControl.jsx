// The top bar's way in: a note while a sign-in is under way, else the "Sign in" button.
import { accountStatus, callAccount, needsSignIn } from "./account.js";
import "./account.css";

export function SignInControl({ account }) {
  if (!needsSignIn(account)) return null;
  const status = accountStatus(account);
  if (status === "starting" || status === "waiting") {
    return (
      <span className="sign-in-note" role="status">
        Signing in…
      </span>
    );
  }
  return (
    <button type="button" className="button small primary" onClick={() => callAccount("mxo_signIn")}>
      Sign in
    </button>
  );
}
