export { useBridgeState, validateState } from "./useBridgeState.js";
export { useCurveAxis } from "./useCurveAxis.js";
export { useSpectrum } from "./useSpectrum.js";
export { PanelActions } from "./SidePanel.jsx";
export { BrandMark, Logo } from "./Logo.jsx";
