// src/platform/glib_handles.hpp: owners of GLib references, for the platform layers and the shell.
#pragma once

#include <glib-object.h>

#include "support/unique_handle.hpp"

namespace velmor::platform {

// Adopts one reference: `g_object_ref` a borrowed object before adopting it.
template <class T>
using GRef = support::UniqueHandle<T, g_object_unref>;
using GErrorPtr = support::UniqueHandle<GError, g_error_free>;
using GCharPtr = support::UniqueHandle<gchar, g_free>;
using GVariantPtr = support::UniqueHandle<GVariant, g_variant_unref>;
using GHashTablePtr = support::UniqueHandle<GHashTable, g_hash_table_unref>;

}  // namespace velmor::platform
