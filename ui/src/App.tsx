import { lazy, Suspense } from "react";
import { Route, Routes } from "react-router";

import Learn from "./screens/Learn";
import MainMenu from "./screens/MainMenu";
import Settings from "./screens/Settings";
import SignIn from "./screens/SignIn";
import SignUp from "./screens/SignUp";
import Start from "./screens/Start";
import { paths } from "./paths";

// The chart library and the HTML sanitiser are most of the interface's code and no first screen needs them, so the
// two screens that use them load as chunks of their own when first shown.
const Assessment = lazy(() => import("./screens/Assessment"));
const Progress = lazy(() => import("./screens/Progress"));

// Every route of the interface. There is deliberately no catch-all: an unknown path renders an empty page.
const routes = [
  { path: paths.start, element: <Start /> },
  { path: paths.main, element: <MainMenu /> },
  { path: paths.signIn, element: <SignIn /> },
  { path: paths.signUp, element: <SignUp /> },
  { path: paths.progress, element: <Progress /> },
  { path: paths.learn, element: <Learn /> },
  { path: paths.settings, element: <Settings /> },
  { path: paths.assessment, element: <Assessment /> },
];

export default function App() {
  return (
    <Routes>
      {routes.map(({ path, element }) => (
        <Route key={path} path={path} element={<Suspense fallback={null}>{element}</Suspense>} />
      ))}
    </Routes>
  );
}
