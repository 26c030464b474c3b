#pragma once
// Time on the server's clock: the local wall clock (QLClock) minus the
// media library's server offset. The holder of the media library installs
// the offset's source at start-up; until then the offset is 0.
#include <QtGlobal>
#include <cstdint>

namespace QLServerClock {

using OffsetSource = uint64_t (*)();

// Milliseconds since 1970 on the server clock. Any thread.
quint64 nowMs();
void setOffsetSource(OffsetSource source);

}  // namespace QLServerClock
