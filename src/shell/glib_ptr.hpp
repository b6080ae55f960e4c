#pragma once
// Owners for GLib and GObject pointers, so an early return never leaks one. Needs GLib alone (the quorvix_glib_ptr
// target), so code outside the window, such as the app's configuration, uses the same owners; WebKit's own types have
// theirs in webkit_ptr.hpp.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace quorvix::shell {

// Releases a pointer with `release`, the library's own free or unref function for its type.
template <auto release>
struct g_deleter {
    template <class T>
    void operator()(T* p) const {
        release(p);
    }
};

// A pointer owned with the library's release function for it, e.g. g_handle<GUri, g_uri_unref>.
template <class T, auto release>
using g_handle = std::unique_ptr<T, g_deleter<release>>;

using g_string_ptr = g_handle<char, g_free>;
template <class T>
using g_object_ptr = g_handle<T, g_object_unref>;
using g_error_ptr = g_handle<GError, g_error_free>;
using g_bytes_ptr = g_handle<GBytes, g_bytes_unref>;
using g_uri_ptr = g_handle<GUri, g_uri_unref>;

}  // namespace quorvix::shell
