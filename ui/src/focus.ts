// Given as the ref of a screen's heading (with tabIndex -1): when a new screen or view appears, focus starts on its
// heading, so keyboard and screen-reader users begin at the top of what is new instead of on the page body.
export function focusOnShow(element: HTMLElement | null) {
  if (element && document.activeElement !== element) element.focus({ preventScroll: true });
}
