// The sign-in box at the top of the conversation: how to sign in, or, once the website has
// given a code, the code to check in the browser and how long it still works.
import { useEffect, useId, useState } from "react";
import { WarningIcon } from "../components/Icons.jsx";
import { accountStatus, callAccount, countdownText, minutesLeft, needsSignIn } from "./account.js";
import "./account.css";

const textOrNull = (value) => (typeof value === "string" && value !== "" ? value : null);

/** The minutes left, recomputed each second while there is an expiry time. */
function Countdown({ expiresAt }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [expiresAt]);
  return <span className="sign-in-countdown">{countdownText(minutesLeft(expiresAt, now))}</span>;
}

function CodeView({ account, headingId }) {
  const code = account.userCode;
  const url = textOrNull(account.verificationUrl);
  const expiresAt = typeof account.expiresAt === "number" && Number.isFinite(account.expiresAt) ? account.expiresAt : null;
  return (
    <>
      <h2 id={headingId} className="sign-in-heading">
        Approve this Vorta in your browser
      </h2>
      <p className="sign-in-text">
        Your browser opened the Brevant website. Check that it shows this code, then choose Connect this Vorta.
      </p>
      <p className="sign-in-code">
        <span aria-hidden="true">{code}</span>
        <span className="visually-hidden">{`Code ${Array.from(code).join(" ")}`}</span>
      </p>
      {url !== null || expiresAt !== null ? (
        <p className="sign-in-where">
          {url !== null ? (
            <>
              Or go to <span className="sign-in-url">{url}</span> and enter it there.
            </>
          ) : null}
          {url !== null && expiresAt !== null ? " " : null}
          {expiresAt !== null ? <Countdown expiresAt={expiresAt} /> : null}
        </p>
      ) : null}
      <div className="sign-in-actions">
        <button type="button" className="button small" onClick={() => callAccount("mxo_openSignInPage")}>
          Open the page again
        </button>
        <button type="button" className="button small" onClick={() => callAccount("mxo_cancelSignIn")}>
          Cancel
        </button>
      </div>
    </>
  );
}

function StartView({ account, headingId }) {
  const status = accountStatus(account);
  const message = textOrNull(account.message);
  const label = status === "starting" ? "Starting…" : status === "failed" ? "Try again" : "Sign in";
  return (
    <>
      <h2 id={headingId} className="sign-in-heading">
        Sign in to Brevant
      </h2>
      <p className="sign-in-text">
        Requests are paid for with credits on your Brevant account. Sign in once and every project on this computer can
        use it.
      </p>
      {message !== null ? (
        <div className="account-notice" role="alert">
          <WarningIcon size={16} />
          <span>{message}</span>
        </div>
      ) : null}
      <div className="sign-in-actions">
        <button
          type="button"
          className="button small primary"
          disabled={status === "starting"}
          onClick={() => callAccount("mxo_signIn")}
        >
          {label}
        </button>
      </div>
    </>
  );
}

export function SignInSection({ account }) {
  const headingId = `signin${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  if (!needsSignIn(account)) return null;
  const showCode = accountStatus(account) === "waiting" && textOrNull(account.userCode) !== null;
  return (
    <section className="sign-in-section" aria-labelledby={headingId}>
      {showCode ? <CodeView account={account} headingId={headingId} /> : <StartView account={account} headingId={headingId} />}
    </section>
  );
}
