import DOMPurify from "dompurify";

// Questions and answers arrive as HTML from a remote service; strip scripts, event handlers and script URLs before
// they reach the page.
export function safeHtml(html: string): { __html: string } {
  return { __html: DOMPurify.sanitize(html) };
}
