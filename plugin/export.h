// Marks the names that the host looks up in the plug-in. Everything else is
// built with hidden visibility, and the link's version script keeps it so.
#pragma once

#define VETRA_PLUGIN_EXPORT __attribute__((visibility("default")))
