/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The executable embeds exactly one script, one style sheet, index.html and icon.svg, so the build must not split
// chunks; base stays "/" so asset URLs remain absolute when the page is reloaded on a nested route.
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
  },
});
