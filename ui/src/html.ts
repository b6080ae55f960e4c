import createDOMPurify from "dompurify";

// Questions and answers arrive as HTML from a remote service. Besides scripts, event handlers and script URLs, the
// sanitiser removes whatever could restyle or cover the app (style elements and attributes, forms and their
// controls, dialogs, media and frames), load anything from outside the app's own origin, or navigate the window away
// from the assessment. Text, emphasis, sub- and superscripts, lists and tables stay as they are.

const FORBIDDEN_TAGS = [
  "style", "link", "meta", "base",
  "form", "input", "button", "select", "option", "optgroup", "textarea", "datalist", "output", "fieldset", "legend",
  "label", "dialog",
  "picture", "source", "track", "video", "audio", "image", "feimage",
  "iframe", "frame", "frameset", "object", "embed", "applet", "portal", "area", "map",
];

// Attributes that make the engine fetch something, or that only serve such fetches or forms.
const FORBIDDEN_ATTRIBUTES = [
  "style", "srcset", "imagesrcset", "sizes", "ping", "action", "formaction", "poster", "background", "data",
  "codebase", "lowsrc", "dynsrc", "manifest", "target",
];

// Protocols a link may keep: the shell's link handler passes these to the system's browser or mail program.
const EXTERNAL_PROTOCOLS = ["http:", "https:", "mailto:", "tel:"];

function resolve(value: string): URL | null {
  try {
    return new URL(value, window.location.href);
  } catch {
    return null;
  }
}

function isOwnOrigin(url: URL): boolean {
  return url.protocol === window.location.protocol && url.host === window.location.host;
}

// A link keeps its address only when it leads out of the app; any other click on it would replace the screen.
function keepsLinkAddress(value: string): boolean {
  const url = resolve(value);
  return url !== null && EXTERNAL_PROTOCOLS.includes(url.protocol) && !isOwnOrigin(url);
}

function keepsImageSource(value: string): boolean {
  if (/^data:image\//i.test(value)) return true;
  const url = resolve(value);
  return url !== null && isOwnOrigin(url);
}

function keepsAttribute(element: Element, name: string, value: string): boolean {
  // Presentation attributes such as fill or filter may point at an outside resource; references within the
  // fragment itself stay, and so do texts meant for the reader.
  const isText = name === "alt" || name === "title" || name.startsWith("aria-");
  if (!isText && /url\s*\(/i.test(value) && !/^\s*url\(\s*["']?#[^)]*\)\s*$/i.test(value)) return false;
  if (name === "href" || name === "xlink:href") {
    if (element.localName === "a") return keepsLinkAddress(value);
    // SVG shapes and gradients refer to each other by fragment; nothing else may carry an address.
    return element.namespaceURI === "http://www.w3.org/2000/svg" && value.startsWith("#");
  }
  if (name === "src") return element.localName === "img" && keepsImageSource(value);
  return true;
}

const purifier = createDOMPurify(window);

purifier.addHook("uponSanitizeAttribute", (node, data) => {
  if (data.keepAttr && !keepsAttribute(node as Element, data.attrName, data.attrValue)) data.keepAttr = false;
});

// An image whose source was refused would show as a broken picture; it goes altogether.
purifier.addHook("afterSanitizeAttributes", (node) => {
  if (node instanceof Element && node.localName === "img" && !node.hasAttribute("src")) node.remove();
});

const CONFIG = {
  FORBID_TAGS: FORBIDDEN_TAGS,
  FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
  // Ids and names get a prefix, so question HTML cannot take over the ids of the app's own elements.
  SANITIZE_NAMED_PROPS: true,
};

export function sanitizeHtml(html: string): string {
  return purifier.sanitize(html, CONFIG);
}

export function safeHtml(html: string): { __html: string } {
  return { __html: sanitizeHtml(html) };
}
