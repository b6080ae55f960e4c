#pragma once
// The Content-Security-Policy sent with every page and asset of the private scheme. Question HTML comes from a
// remote service; besides the sanitiser in the interface, this policy keeps the page from loading or framing
// anything that is not the application's own, whatever slips through.

namespace quorvix::shell {

// Everything from the application's own origin only; images may also be data: URLs. React and Recharts set styles
// through the style object, which the policy allows, so no inline style needs to be allowed.
inline constexpr const char* content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; frame-ancestors 'none'; "
    "base-uri 'none'";

}  // namespace quorvix::shell
