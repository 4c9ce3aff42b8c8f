// What the account and service parts of the state mean for the page: who pays, whether the
// planning service can be used, and the texts of the service status.
import { callNative } from "../bridge/client.js";
import { formatCount } from "../format/format.js";

const STATUSES = ["signedIn", "starting", "waiting", "failed"];

export const SERVICE_STATUS = {
  ok: { short: "AI connected", long: "Connected to the Brevant service.", tone: "good" },
  unconfigured: {
    short: "AI not set up",
    long: "The Brevant service is not configured on this computer. Typed commands that need the AI will not run.",
    tone: "warn",
  },
  unreachable: {
    short: "AI unreachable",
    long: "Can't reach the Brevant service. Check your connection; your session is untouched.",
    tone: "bad",
  },
  unauthorized: {
    short: "AI access denied",
    long: "The Brevant service rejected this computer's access token. Re-run setup to fix it.",
    tone: "bad",
  },
};

const objectOr = (value) => (value && typeof value === "object" ? value : {});

/** The account status the page tells apart; anything else reads as signed out. */
export function accountStatus(account) {
  const status = objectOr(account).status;
  return STATUSES.includes(status) ? status : "signedOut";
}

export const isTokenMode = (account) => objectOr(account).mode === "token";

export const isSignedIn = (account) => objectOr(account).mode === "account" && accountStatus(account) === "signedIn";

/** Whether the sign-in views show: an account that is not signed in. Without an account
    object there is nothing to sign in to. */
export const needsSignIn = (account) => objectOr(account).mode === "account" && !isSignedIn(account);

export const serviceUsable = (account) => isTokenMode(account) || isSignedIn(account);

const balanceOf = (account) => {
  const balance = objectOr(account).balance;
  return typeof balance === "number" && Number.isFinite(balance) ? balance : null;
};

export const lowCredits = (account) => {
  if (!isSignedIn(account)) return false;
  const balance = balanceOf(account);
  return objectOr(account).outOfCredits === true || (balance !== null && balance <= 0);
};

/** "1 credit", "1,250 credits"; null when signed out or the balance is unknown. */
export function creditsText(account) {
  const balance = balanceOf(account);
  if (!isSignedIn(account) || balance === null) return null;
  return `${formatCount(balance)}${balance === 1 ? " credit" : " credits"}`;
}

/** The row of the service table; a status the page doesn't know reads as not set up, as the
    Vorta itself reports it. */
export function serviceStatus(proxy) {
  return SERVICE_STATUS[objectOr(proxy).status] ?? SERVICE_STATUS.unconfigured;
}

/** The status menu's tone: the service's trouble when it can be used, else low credits. */
export function statusTone(state) {
  const s = objectOr(state);
  const service = serviceStatus(s.proxy);
  if (serviceUsable(s.account) && service.tone !== "good") return service.tone;
  if (lowCredits(s.account)) return "warn";
  return "good";
}

/** Whole minutes until `expiresAt`, rounded up, never below 0. */
export function minutesLeft(expiresAt, now) {
  return Math.max(0, Math.ceil((expiresAt - now) / 60000));
}

export function countdownText(minutes) {
  return `The code works for ${minutes === 1 ? "1 more minute" : `${minutes} more minutes`}.`;
}

/** Calls an account native; their answers are not read, and a failure changes nothing. */
export function callAccount(name) {
  callNative(name).catch(() => {});
}
