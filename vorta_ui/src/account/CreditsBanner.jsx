// Above the composer when the last request was refused for want of credits.
import { WarningIcon } from "../components/Icons.jsx";
import { formatCount } from "../format/format.js";
import { callAccount, isSignedIn } from "./account.js";
import "./account.css";

export function CreditsBanner({ account }) {
  if (!isSignedIn(account) || account.outOfCredits !== true) return null;
  const left = account.balance === null || account.balance === undefined ? "" : ` (${formatCount(account.balance)} left)`;
  return (
    <div className="credits-banner" role="alert">
      <WarningIcon size={18} />
      <p className="credits-banner-text">
        {`Not enough credits for that request${left}. Top up, then send it again. Undo and A/B still work.`}
      </p>
      <button type="button" className="button small primary" onClick={() => callAccount("mxo_openTopUp")}>
        Buy credits
      </button>
    </div>
  );
}
