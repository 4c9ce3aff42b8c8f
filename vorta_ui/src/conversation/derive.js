// What the page works out from the conversation on every state: which question is still open,
// which questions can no longer take an answer, whether to offer suggestions, and why the
// composer cannot be used.

export const READ_ONLY_REASON = "This chat is from another project. Start a new chat to send requests.";
export const SIGN_IN_REASON = "Sign in to send requests.";

const itemsOf = (items) => (Array.isArray(items) ? items.filter((item) => item && typeof item === "object") : []);

const questionOf = (item) =>
  item.kind === "question" && item.question && typeof item.question === "object" ? item.question : null;

const isAnswered = (question) => question.answered !== null && question.answered !== undefined;

/** The question still waiting for an answer: walking back from the newest item, a "user" item
    ends the walk with none; the first question ends it with itself while unanswered. */
export function findOpenQuestion(items, readOnly) {
  if (readOnly) return null;
  const list = itemsOf(items);
  for (let i = list.length - 1; i >= 0; i--) {
    if (list[i].kind === "user") return null;
    const question = questionOf(list[i]);
    if (question) return isAnswered(question) ? null : question;
  }
  return null;
}

/** Ids of the questions that can no longer be answered: answered ones, and any the user has
    written past (even unanswered). In a read-only chat, all of them. */
export function findClosedQuestionIds(items, readOnly) {
  const closed = new Set();
  let userAfter = false;
  const list = itemsOf(items);
  for (let i = list.length - 1; i >= 0; i--) {
    if (list[i].kind === "user") userAfter = true;
    const question = questionOf(list[i]);
    if (question && (readOnly || userAfter || isAnswered(question))) closed.add(question.id);
  }
  return closed;
}

export function findBlockedReason(state) {
  if (state?.chat?.readOnly === true) return READ_ONLY_REASON;
  const account = state?.account;
  if (account && account.mode === "account" && account.status !== "signedIn") return SIGN_IN_REASON;
  return null;
}

export function deriveConversation(state) {
  const items = itemsOf(state?.conversation);
  const readOnly = state?.chat?.readOnly === true;
  return {
    openQuestion: findOpenQuestion(items, readOnly),
    closedQuestionIds: findClosedQuestionIds(items, readOnly),
    showSuggestions: !items.some((item) => item.kind === "user"),
    blockedReason: findBlockedReason(state),
  };
}
