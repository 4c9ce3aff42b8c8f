// Texts the chat bar and the chat list share.
import { formatCount, formatTimeOfDay } from "../format/format.js";

export const BUSY_TEXT = "Wait for the current request to finish before switching chats.";

/** What an error says, whatever was thrown. */
export const errorMessage = (error) => (error && typeof error.message === "string" ? error.message : String(error));

export const reachFailure = (error) => `Couldn't reach the Vorta: ${errorMessage(error)}`;

/** The line under a saved chat's title: "Today 09:05 · 3 messages · open". */
export function entryLine(entry, now = Date.now()) {
  const count = typeof entry.messageCount === "number" ? entry.messageCount : 0;
  const parts = [formatTimeOfDay(entry.updatedAt, now), `${formatCount(count)} ${count === 1 ? "message" : "messages"}`];
  if (entry.open === true) parts.push("open");
  if (entry.thisProject !== true) parts.push("read only");
  return parts.filter((part) => part !== "").join(" \u00b7 ");
}
