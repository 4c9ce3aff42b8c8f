import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page is one document, one script, one style sheet and its fonts, all under "assets/" and
// referenced relative to the document, so that it is served from any root (the Vorta's bridge,
// or the development server).
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (asset) =>
          asset.names?.some((name) => name.endsWith(".css")) ? "assets/style-[hash][extname]" : "assets/[name]-[hash][extname]",
        inlineDynamicImports: true,
      },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{js,jsx}"],
    setupFiles: ["tests/unit/setup.js"],
    restoreMocks: true,
    testTimeout: 20000, // above the longest wait of a test, on a loaded machine
  },
});
