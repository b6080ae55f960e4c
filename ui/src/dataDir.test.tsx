import { renderHook } from "@testing-library/react";

import * as bridge from "./bridge";
import { useDataDir } from "./dataDir";

vi.mock("./bridge");

describe("useDataDir", () => {
  it("asks the backend once for as long as the screen is shown, with the same function on every render", async () => {
    vi.mocked(bridge.appDataDir).mockResolvedValue("/data");
    const hook = renderHook(() => useDataDir());
    const first = hook.result.current;

    expect(await first()).toBe("/data");
    hook.rerender();
    expect(hook.result.current).toBe(first);
    expect(await hook.result.current()).toBe("/data");
    expect(bridge.appDataDir).toHaveBeenCalledTimes(1);

    // Another screen asks again.
    const other = renderHook(() => useDataDir());
    expect(await other.result.current()).toBe("/data");
    expect(bridge.appDataDir).toHaveBeenCalledTimes(2);
  });

  it("asks again after a lookup that failed, and rejects with the backend's error", async () => {
    vi.mocked(bridge.appDataDir).mockRejectedValueOnce("no home directory").mockResolvedValue("/data");
    const { result } = renderHook(() => useDataDir());

    await expect(result.current()).rejects.toBe("no home directory");
    expect(await result.current()).toBe("/data");
    expect(bridge.appDataDir).toHaveBeenCalledTimes(2);
  });
});
