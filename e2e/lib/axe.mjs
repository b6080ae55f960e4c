// axe-core, from the interface's npm packages, run inside the real web view.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { root } from './harness.mjs';

const source = readFileSync(path.join(root, 'ui', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

// Runs every rule axe runs by default on the page as it stands and returns one entry per violating element:
// { rule, target, html, allowed }, where `allowed` names the entry of `exceptions` ({ rule, element: a CSS selector })
// that the element matches, if any. Contrast entries carry the colours axe measured.
export async function audit(session, exceptions = []) {
  if (!(await session.execute('return typeof window.axe === "object"'))) await session.execute(`${source}\nreturn null;`);
  return session.executeAsync(
    `const [exceptions, done] = arguments;
     axe.run(document, { resultTypes: ['violations'] }).then((results) => {
       const found = [];
       for (const violation of results.violations) {
         for (const node of violation.nodes) {
           const element = document.querySelector(node.target[0]);
           const allowed = exceptions.find((e) => e.rule === violation.id && element && element.matches(e.element));
           const data = (node.any[0] || {}).data || {};
           found.push({
             rule: violation.id,
             target: node.target.join(' '),
             html: node.html,
             colours: data.fgColor ? data.fgColor + ' on ' + data.bgColor + ' (' + data.contrastRatio + ':1)' : undefined,
             allowed: allowed ? allowed.element : null,
           });
         }
       }
       done(found);
     }, (error) => done([{ rule: 'axe failed', target: String(error), allowed: null }]));`,
    [exceptions],
  );
}
