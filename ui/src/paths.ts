// Every route of the interface by name, each path written once; App.tsx gives each its screen.
export const paths = {
  start: "/",
  main: "/main",
  signIn: "/signin",
  signUp: "/signup",
  progress: "/progress",
  learn: "/learn",
  settings: "/settings",
  assessment: "/assessment",
} as const;
