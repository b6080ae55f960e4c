import { act, renderHook } from "@testing-library/react";

import { deferred } from "./test-utils";
import { useLoad } from "./useLoad";

// React stays silent about updates of an unmounted component, so the hook's state setters are counted instead.
const updates = vi.hoisted(() => ({ count: 0 }));
vi.mock("react", async (importOriginal) => {
  const react = await importOriginal<typeof import("react")>();
  return {
    ...react,
    useState: <S,>(initial: S | (() => S)) => {
      const [value, set] = react.useState(initial);
      const counted: typeof set = (next) => {
        updates.count += 1;
        set(next);
      };
      return [value, counted] as const;
    },
  };
});

type Props = { load: (() => Promise<string>) | null };

function renderLoad(load: Props["load"]) {
  // Every render is recorded, to show what a screen could have painted in between.
  const seen: { data: string | undefined; error: string | null; loading: boolean }[] = [];
  const hook = renderHook(
    ({ load }: Props) => {
      const loaded = useLoad(load);
      seen.push(loaded);
      return loaded;
    },
    { initialProps: { load } },
  );
  return { ...hook, seen };
}

describe("useLoad", () => {
  it("is loading until the answer arrives, then holds it", async () => {
    const answer = deferred<string>();
    const load = vi.fn(() => answer.promise);
    const { result } = renderLoad(load);

    expect(result.current).toEqual({ data: undefined, error: null, loading: true });
    await act(async () => answer.resolve("topics"));
    expect(result.current).toEqual({ data: "topics", error: null, loading: false });
    expect(load).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a text", "API error 500: down", "API error 500: down"],
    ["an Error", new Error("lost"), "Error: lost"],
    ["undefined", undefined, "undefined"],
  ])("turns a rejection with %s into its text", async (_what, reason, text) => {
    const answer = deferred<string>();
    const { result } = renderLoad(() => answer.promise);

    await act(async () => answer.reject(reason));
    expect(result.current).toEqual({ data: undefined, error: text, loading: false });
  });

  it("reports a loader that throws before returning a promise as a failure", async () => {
    // As a bridge call does on a page without the bridge.
    const { result } = renderLoad(() => {
      throw new TypeError("undefined is not an object");
    });
    await act(async () => {});
    expect(result.current).toEqual({ data: undefined, error: "TypeError: undefined is not an object", loading: false });
  });

  it("sets nothing once unmounted", async () => {
    const answer = deferred<string>();
    const failure = deferred<string>();
    const first = renderLoad(() => answer.promise);
    const second = renderLoad(() => failure.promise);
    first.unmount();
    second.unmount();

    const before = updates.count;
    await act(async () => {
      answer.resolve("late");
      failure.reject("late");
    });
    expect(updates.count).toBe(before);
  });

  it("with null loads nothing and is not loading", () => {
    const { result } = renderLoad(null);
    expect(result.current).toEqual({ data: undefined, error: null, loading: false });
  });

  it("runs a new loader, loading from the render that passes it, and keeps answers in order of arrival", async () => {
    const algebra = deferred<string>();
    const geometry = deferred<string>();
    const { result, rerender, seen } = renderLoad(() => algebra.promise);
    await act(async () => algebra.resolve("algebra"));

    const geometryLoad = vi.fn(() => geometry.promise);
    seen.length = 0;
    rerender({ load: geometryLoad });
    // Not one render shows the old answer as current.
    expect(seen.every((s) => s.loading)).toBe(true);
    expect(result.current).toEqual({ data: "algebra", error: null, loading: true });
    rerender({ load: geometryLoad });
    expect(geometryLoad).toHaveBeenCalledTimes(1);

    // Runs are not cancelled: a slower earlier one lands after the later one.
    const calculus = deferred<string>();
    rerender({ load: () => calculus.promise });
    await act(async () => calculus.resolve("calculus"));
    expect(result.current).toEqual({ data: "calculus", error: null, loading: false });
    await act(async () => geometry.resolve("geometry"));
    expect(result.current).toEqual({ data: "geometry", error: null, loading: false });
  });

  it("keeps a failure reported when a later run succeeds", async () => {
    const failing = deferred<string>();
    const { result, rerender } = renderLoad(() => failing.promise);
    await act(async () => failing.reject("API error 500: down"));

    rerender({ load: () => Promise.resolve("later") });
    await act(async () => {});
    expect(result.current).toEqual({ data: "later", error: "API error 500: down", loading: false });
  });
});
