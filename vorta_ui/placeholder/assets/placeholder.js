// Stands in for the page until the real one is built: shows the product's name and what the
// Vorta reports through the bridge, and counts the states it pushes.
const title = document.createElement("h1");
title.textContent = "Brevant Vorta";
const status = document.createElement("p");
status.id = "status";
status.textContent = "Connecting…";
const pushes = document.createElement("p");
pushes.id = "pushes";
pushes.textContent = "0";
document.body.append(title, status, pushes);

const describe = (state) =>
  `Bridge version ${state.bridgeVersion} in ${state.hostName}, ${state.tracks.length} tracks`;

const juce = window.__JUCE__;
if (!juce) {
  status.textContent = "No bridge to the Vorta";
} else {
  juce.backend.addEventListener("mxo_state", (state) => {
    pushes.textContent = String(Number(pushes.textContent) + 1);
    status.textContent = describe(state);
  });
  juce.getNativeFunction("mxo_getState")().then((state) => {
    status.textContent = describe(state);
  });
}
