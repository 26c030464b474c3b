#pragma once
// The one export macro of libhalvoran. The library is built with hidden
// visibility; only declarations marked HX_EXPORT are visible to its users.
#define HX_EXPORT __attribute__((visibility("default")))
