// First the bridge: under the Vorta its own copy is already in place and this one steps aside;
// from the development server this is the page's way to the plug-in.
import "../shim/juce-backend.js";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App.jsx";

const root = document.getElementById("root");
if (!root) throw new Error("index.html is missing #root");

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
