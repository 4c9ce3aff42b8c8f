export { deriveConversation } from "./derive.js";
export { MessageList } from "./MessageList.jsx";
export { Composer } from "./Composer.jsx";
