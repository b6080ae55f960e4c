import { useCallback, useMemo, useRef } from "react";

import { appDataDir } from "./bridge";
import { orLogged, useLoad } from "./useLoad";

// The application data directory, the one way screens learn it. A screen asks the backend the first time it needs
// the directory and keeps the answer while it is shown; a lookup that failed is asked again the next time. The
// function stays the same across renders, so loaders made with it can be memoized.
export function useDataDir(): () => Promise<string> {
  const asked = useRef<Promise<string> | null>(null);
  return useCallback(() => {
    asked.current ??= new Promise<string>((resolve) => resolve(appDataDir())).catch((error: unknown) => {
      asked.current = null;
      throw error;
    });
    return asked.current;
  }, []);
}

// The data directory for the sign-in and sign-up screens, which only need it once a button is pressed: "" until it is
// known, and also when it cannot be resolved.
export function useDataDirOrEmpty(): string {
  const dataDir = useDataDir();
  const load = useMemo(
    () => orLogged(async () => (await dataDir()) ?? "", "Failed to resolve the data directory:", ""),
    [dataDir],
  );
  return useLoad(load).data ?? "";
}
