// A small W3C WebDriver client over fetch, enough to drive the application through WebKitWebDriver.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await call(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() { return this.cmd('GET', '/url'); }
  navigate(url) { return this.cmd('POST', '/url', { url }); }
  refresh() { return this.cmd('POST', '/refresh', {}); }
  back() { return this.cmd('POST', '/back', {}); }
  title() { return this.cmd('GET', '/title'); }
  execute(script, args = []) { return this.cmd('POST', '/execute/sync', { script, args }); }
  executeAsync(script, args = []) { return this.cmd('POST', '/execute/async', { script, args }); }
  screenshot() { return this.cmd('GET', '/screenshot'); }
  closeWindow() { return this.cmd('DELETE', '/window'); }
  // W3C input sources, e.g. one pointer's move, press and release; released again afterwards.
  async perform(sources) {
    try {
      await this.cmd('POST', '/actions', { actions: sources });
    } finally {
      await this.cmd('DELETE', '/actions').catch(() => {});
    }
  }
  quit() { return call(this.base, 'DELETE', `/session/${this.id}`).catch(() => {}); }

  async find(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return new Element(this, el[ELEMENT]);
  }

  async findAll(css) {
    const els = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return els.map((e) => new Element(this, e[ELEMENT]));
  }

  // Polls until `probe` returns a truthy value; the last error or value is reported on timeout.
  async waitFor(what, probe, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        const value = await probe();
        if (value) return value;
        last = value;
      } catch (e) {
        last = e;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // Waits for an element matching `css`, optionally whose text includes `text`.
  async waitForElement(css, text) {
    return this.waitFor(`${css}${text ? ` with "${text}"` : ''}`, async () => {
      for (const el of await this.findAll(css)) {
        if (!text || (await el.text()).includes(text)) return el;
      }
      return null;
    });
  }

  // Waits for a button whose text is exactly `text` and clicks it.
  async clickButton(text) {
    const button = await this.waitFor(`button "${text}"`, async () => {
      for (const el of await this.findAll('button')) {
        if ((await el.text()).trim() === text && (await el.enabled())) return el;
      }
      return null;
    });
    await button.click();
  }

  // Empties the field matching `css` and types `text`; a field that a re-render replaced midway is found again.
  async typeInto(css, text) {
    return this.waitFor(`the field ${css}`, async () => {
      const el = await this.waitForElement(css);
      await el.clear();
      await el.type(text);
      return el;
    });
  }

  async waitForPath(path) {
    return this.waitFor(`path ${path}`, async () => new URL(await this.url()).pathname === path);
  }

  // Calls the page's bridge and reports {ok, value} or {ok: false, error} with the rejection value as it arrived.
  invoke(name, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       const call = arguments.length > 2 ? window.__APP_BRIDGE__.invoke(arguments[0], arguments[1]) : window.__APP_BRIDGE__.invoke(arguments[0]);
       call.then((value) => done({ ok: true, value }), (error) => done({ ok: false, error, type: typeof error }));`,
      args === undefined ? [name] : [name, args],
    );
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  cmd(method, path, body) { return this.session.cmd(method, `/element/${this.id}${path}`, body); }
  // The element as an actions origin.
  get reference() { return { [ELEMENT]: this.id }; }
  click() { return this.cmd('POST', '/click', {}); }
  text() { return this.cmd('GET', '/text'); }
  clear() { return this.cmd('POST', '/clear', {}); }
  type(text) { return this.cmd('POST', '/value', { text }); }
  property(name) { return this.cmd('GET', `/property/${name}`); }
  attribute(name) { return this.cmd('GET', `/attribute/${name}`); }
  enabled() { return this.cmd('GET', '/enabled'); }
  selected() { return this.cmd('GET', '/selected'); }
}

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    // A command that hangs fails the test instead of holding the run.
    signal: AbortSignal.timeout(60000),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value || {};
    throw new Error(`${method} ${path}: ${v.error || res.status} ${v.message || ''}`);
  }
  return json.value;
}
