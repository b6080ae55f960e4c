import { Route, Routes } from "react-router";

import Assessment from "./screens/Assessment";
import Learn from "./screens/Learn";
import MainMenu from "./screens/MainMenu";
import Progress from "./screens/Progress";
import Settings from "./screens/Settings";
import SignIn from "./screens/SignIn";
import SignUp from "./screens/SignUp";
import Start from "./screens/Start";

// Every route of the interface. There is deliberately no catch-all: an unknown path renders an empty page.
const routes = [
  { path: "/", element: <Start /> },
  { path: "/main", element: <MainMenu /> },
  { path: "/signin", element: <SignIn /> },
  { path: "/signup", element: <SignUp /> },
  { path: "/progress", element: <Progress /> },
  { path: "/learn", element: <Learn /> },
  { path: "/settings", element: <Settings /> },
  { path: "/assessment", element: <Assessment /> },
];

export default function App() {
  return (
    <Routes>
      {routes.map(({ path, element }) => (
        <Route key={path} path={path} element={element} />
      ))}
    </Routes>
  );
}
