import { safeHtml, sanitizeHtml } from "./html";

const remote = "http://127.0.0.1:9";

describe("sanitizeHtml", () => {
  it.each([
    ["emphasis, sub- and superscripts and signs", "x<sup>2</sup> + y<sub>1</sub> = <b>7 × 6</b> ÷ <i>r</i>", "x<sup>2</sup> + y<sub>1</sub> = <b>7 × 6</b> ÷ <i>r</i>"],
    ["a list and a table", "<ul><li>a</li></ul><table><tbody><tr><td>1</td></tr></tbody></table>", "<ul><li>a</li></ul><table><tbody><tr><td>1</td></tr></tbody></table>"],
    ["a script and an event handler", `<script>alert(1)</script><b onclick="alert(1)">x</b>`, "<b>x</b>"],
    ["a remote image", `a<img src="${remote}/x.png">b`, "ab"],
    ["a remote image by a relative address on another base", `<base href="${remote}/"><img src="x.png">`, `<img src="x.png">`],
    ["a data image", `<img src="data:image/png;base64,AAAA" alt="dot">`, `<img src="data:image/png;base64,AAAA" alt="dot">`],
    ["an image of the app's own", `<img src="/icon.svg">`, `<img src="/icon.svg">`],
    ["a srcset beside a data image", `<img src="data:image/png;base64,AAAA" srcset="${remote}/x.png 2x">`, `<img src="data:image/png;base64,AAAA">`],
    ["a style attribute", `<p style="background: url(${remote}/s)">Hi</p>`, "<p>Hi</p>"],
    ["a style element after other content", "Text<style>#answer-input { display: none }</style>", "Text"],
    [
      "a fixed overlay form",
      `<form action="${remote}/f" style="position: fixed; inset: 0"><label>User <input name="u"></label><select><option>o</option></select><textarea>t</textarea><button>Go</button></form>`,
      "User otGo",
    ],
    ["an open dialog", "<dialog open>Sign in again</dialog>", "Sign in again"],
    ["a video with a poster and sources", `<video poster="${remote}/p" src="${remote}/v"><source src="${remote}/s"></video>`, ""],
    ["audio", `<audio src="${remote}/a" autoplay></audio>`, ""],
    ["frames, objects and embeds", `<iframe src="${remote}/i"></iframe><object data="${remote}/o"></object><embed src="${remote}/e">`, ""],
    ["a style sheet link, a refresh and a base", `<link rel="stylesheet" href="${remote}/l"><meta http-equiv="refresh" content="0;url=/x"><base href="${remote}/">`, ""],
    ["an SVG image", `<svg><image href="${remote}/i"></image></svg>`, "<svg></svg>"],
    ["an SVG paint from outside, and one from within", `<svg><rect fill="url(${remote}/p.svg#g)"></rect><rect fill="url(#g)"></rect></svg>`, `<svg><rect></rect><rect fill="url(#g)"></rect></svg>`],
    ["a title that mentions url()", `<abbr title="url(x) is a function">u</abbr>`, `<abbr title="url(x) is a function">u</abbr>`],
    ["a relative link", `<a href="/nowhere">here</a>`, "<a>here</a>"],
    ["a fragment link", `<a href="#top">top</a>`, "<a>top</a>"],
    ["a link on the app's own origin", `<a href="${window.location.origin}/learn">learn</a>`, "<a>learn</a>"],
    ["an SVG relative link", `<svg><a href="/nowhere"><text>t</text></a></svg>`, "<svg><a><text>t</text></a></svg>"],
    ["a MathML element with an address", `<math><mi href="/nowhere">x</mi></math>`, "<math><mi>x</mi></math>"],
    ["a link to a web page, opening a new window", `<a href="https://example.org/" target="_blank">web</a>`, `<a href="https://example.org/">web</a>`],
    ["a mail link", `<a href="mailto:a@example.org">mail</a>`, `<a href="mailto:a@example.org">mail</a>`],
    ["an id of the app's own", `<span id="answer-input">x</span>`, `<span id="user-content-answer-input">x</span>`],
  ])("%s", (_name, html, expected) => {
    expect(sanitizeHtml(html)).toBe(expected);
  });

  it("gives React the sanitised text", () => {
    expect(safeHtml(`<b style="color: red">2</b>`)).toEqual({ __html: "<b>2</b>" });
  });
});
