/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The executable embeds every file of the output. The start page loads one module script and one style sheet; the
// screens that are imported lazily (App.tsx) become chunks of their own, fetched when first shown. base stays "/" so
// asset URLs remain absolute when the page is reloaded on a nested route.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test-setup.ts"],
    mockReset: true,
    restoreMocks: true,
    // A guard against hangs only: on a loaded machine a screen test with many steps can take several seconds.
    testTimeout: 30000,
  },
});
