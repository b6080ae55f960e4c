import { appDataDir } from "./bridge";

// The data directory for the sign-in and sign-up screens, which only need it once a button is pressed: a failure is
// logged and leaves "", which those screens take as not known yet.
export async function dataDirOrEmpty(): Promise<string> {
  try {
    return (await appDataDir()) ?? "";
  } catch (error) {
    console.error("Failed to resolve the data directory:", error);
    return "";
  }
}
