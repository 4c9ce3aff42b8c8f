import { FailedScreen, ConnectingScreen, IncompatibleScreen } from "./shell/Screens.jsx";
import { MainView } from "./shell/MainView.jsx";
import { useBridgeState } from "./shell/useBridgeState.js";

/** The page: a screen for each load status, the main view once a state is usable. */
export function App() {
  const load = useBridgeState();
  switch (load.status) {
    case "ready":
      return <MainView state={load.state} />;
    case "incompatible":
      return <IncompatibleScreen version={load.version} />;
    case "failed":
      return <FailedScreen reason={load.reason} />;
    default:
      return <ConnectingScreen />;
  }
}
