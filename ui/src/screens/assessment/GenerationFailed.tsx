import { useNavigate } from "react-router";

import Failure from "../../Failure";
import { focusOnShow } from "../../focus";
import { paths } from "../../paths";

// The questions could not be made: the failure in plain words, and the way back.
export default function GenerationFailed({ error }: { error: string }) {
  const navigate = useNavigate();
  return (
    <main className="container assessment-container">
      <h1 key="error" tabIndex={-1} ref={focusOnShow}>
        Assessment
      </h1>
      <Failure error={error} otherwise="The questions for this assessment could not be made." />
      <button type="button" onClick={() => navigate(paths.learn)}>
        Back
      </button>
    </main>
  );
}
