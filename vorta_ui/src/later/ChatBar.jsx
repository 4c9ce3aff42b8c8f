// The bar above the conversation with the chat's title and the chat buttons (not built yet).
export function ChatBar() {
  return null;
}
