// Export macro of libVetraCore. The library is built with hidden visibility;
// only what is marked VETRA_CORE_API is visible to the modules that link it.
#pragma once

#define VETRA_CORE_API __attribute__((visibility("default")))
