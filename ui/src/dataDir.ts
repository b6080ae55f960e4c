import { appDataDir } from "./bridge";
import { orLogged } from "./useLoad";

// The data directory for the sign-in and sign-up screens, which only need it once a button is pressed: "" until it is
// known, and also when it cannot be resolved.
export const dataDirOrEmpty = orLogged(
  async () => (await appDataDir()) ?? "",
  "Failed to resolve the data directory:",
  "",
);
