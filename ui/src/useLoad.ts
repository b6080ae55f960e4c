import { useEffect, useRef, useState } from "react";

export type Loaded<T> = {
  // The latest answer, undefined until one has arrived.
  data: T | undefined;
  // The latest failure as text, null while none.
  error: string | null;
  loading: boolean;
};

type State<T> = Loaded<T> & { load: (() => Promise<T>) | null };

// What a screen shows of something it fetches: `load` runs on mount and again whenever another function is passed
// (so a loader that depends on the screen's state is wrapped in useMemo or useCallback; one that does not lives
// outside the component); null loads nothing. `loading` turns true in the very render that passes a new loader, so a
// screen never shows the previous answer as if it were the new one.
//
// Earlier runs are neither awaited nor cancelled: every run that settles while the screen is mounted clears `loading`
// and sets `data` or `error`, the latest to arrive winning; neither clears the other, so a failure stays reported.
// After unmount nothing is set.
export function useLoad<T>(load: (() => Promise<T>) | null): Loaded<T> {
  const [state, setState] = useState<State<T>>({ load, data: undefined, error: null, loading: load !== null });
  // Adjusting the state while rendering, rather than in the effect, avoids committing one render with the stale flag.
  const current = state.load === load ? state : { ...state, load, loading: load !== null };
  if (current !== state) setState(current);

  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (load === null) return;
    // A loader that throws before returning its promise fails like one that rejects.
    new Promise<T>((resolve) => resolve(load())).then(
      (data) => {
        if (mounted.current) setState((s) => ({ ...s, data, loading: false }));
      },
      (e: unknown) => {
        if (mounted.current) setState((s) => ({ ...s, error: String(e), loading: false }));
      },
    );
  }, [load]);

  return { data: current.data, error: current.error, loading: current.loading };
}

// A loader for a screen that carries on without the data: a failure is logged after `failure` and answered with
// `fallback`, so the screen never sees an error.
export function orLogged<T, F>(load: () => Promise<T>, failure: string, fallback: F): () => Promise<T | F> {
  return async () => {
    try {
      return await load();
    } catch (error) {
      console.error(failure, error);
      return fallback;
    }
  };
}
