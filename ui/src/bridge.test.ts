import * as bridge from "./bridge";
import fixture from "../../tests/fixtures/commands.json";

// The command list in tests/fixtures/commands.json is the backend's contract, and the C++ tests check the real command
// table against the same file. Each wrapper names its parameters after the keys it sends; an argument the page always
// sends with one value carries the fixture's value.
type FixtureCommand = {
  name: string;
  mode: string;
  args: Record<string, unknown>;
  optional_args?: Record<string, unknown>;
};
const commands = new Map((fixture.commands as FixtureCommand[]).map((c) => [c.name, c]));

type Wrapper = (...args: unknown[]) => Promise<unknown>;
const wrappers = Object.entries(bridge)
  .filter(([name, value]) => typeof value === "function" && name !== "invoke")
  .map(([name, value]) => [name, value as unknown as Wrapper] as const);

function parameterNames(fn: Wrapper): string[] {
  const list = /^\s*(?:async\s*)?(?:function\s*\w*\s*)?\(([^)]*)\)/.exec(fn.toString());
  if (!list) throw new Error(`cannot read the parameters of ${fn.toString()}`);
  return list[1]
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

describe("bridge", () => {
  const invoke = vi.fn();

  beforeEach(() => {
    invoke.mockResolvedValue("ok");
    window.__APP_BRIDGE__ = { invoke };
  });

  afterEach(() => {
    delete window.__APP_BRIDGE__;
  });

  it("has wrappers to check", () => {
    expect(wrappers.length).toBeGreaterThan(0);
    expect(commands.size).toBeGreaterThan(0);
  });

  it.each(wrappers)("%s sends a command of the table with exactly its keys", async (_name, wrapper) => {
    const parameters = parameterNames(wrapper);
    // A distinct object per parameter shows which key each one reaches.
    const passed = Object.fromEntries(parameters.map((p) => [p, { parameter: p }]));
    await expect(wrapper(...parameters.map((p) => passed[p]))).resolves.toBe("ok");
    expect(invoke).toHaveBeenCalledTimes(1);

    const [name, args] = invoke.mock.calls[0] as [string, Record<string, unknown>];
    const command = commands.get(name);
    expect(command, `${name} is not in the command list`).toBeDefined();
    const known = { ...command!.args, ...command!.optional_args };
    expect(Object.keys(args).sort()).toEqual(Object.keys(known).sort());
    for (const [key, value] of Object.entries(args)) {
      if (key in passed) expect(value, key).toBe(passed[key]);
      else expect(value, key).toEqual(known[key]);
    }
    expect(parameters.filter((p) => !(p in args))).toEqual([]);
  });

  it("passes the backend's error string through untouched", async () => {
    invoke.mockRejectedValue("Failed to read conf.json: No such file");
    await expect(bridge.readQuestionType("/d")).rejects.toBe("Failed to read conf.json: No such file");
  });
});
