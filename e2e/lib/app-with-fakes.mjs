// The set-up most end-to-end files share: the fake services, then the app launched against them.

import { startFakeServices } from './fake-services.mjs';
import { launch } from './harness.mjs';

// Starts the fake services (`fakes`: the questions and topics they serve), lets `prepare` fill them (users, skills,
// history) before the app starts, and launches the app called `name` against them. Resolves to { services, app,
// session }; app.close() ends the app, then the services. When the launch fails, the services are stopped again.
export async function launchWithFakes(name, { fakes, prepare = () => {} } = {}) {
  const services = await startFakeServices(fakes);
  let app;
  try {
    await prepare(services);
    app = await launch({ name, env: services.env });
  } catch (error) {
    await services.close();
    throw error;
  }
  const closeApp = app.close;
  app.close = async () => {
    try {
      await closeApp();
    } finally {
      await services.close();
    }
  };
  return { services, app, session: app.session };
}
