#pragma once
// Owners for GLib and GObject pointers, so an early return never leaks one.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace quorvix::shell {

struct g_free_deleter {
    void operator()(void* p) const { g_free(p); }
};
struct g_object_deleter {
    void operator()(void* p) const { g_object_unref(p); }
};
struct g_error_deleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct g_bytes_deleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};

using g_string_ptr = std::unique_ptr<char, g_free_deleter>;
template <class T>
using g_object_ptr = std::unique_ptr<T, g_object_deleter>;
using g_error_ptr = std::unique_ptr<GError, g_error_deleter>;
using g_bytes_ptr = std::unique_ptr<GBytes, g_bytes_deleter>;

}  // namespace quorvix::shell
