#pragma once
#include <QtCore/qglobal.h>

// Classes the client program uses from the whiteboard library carry this
// mark; everything else stays inside the library (the static twin used by the
// tests exports nothing and needs nothing).
#if defined(QORBOARDKITS_LIBRARY)
#define QORBOARDKITS_EXPORT Q_DECL_EXPORT
#else
#define QORBOARDKITS_EXPORT Q_DECL_IMPORT
#endif
