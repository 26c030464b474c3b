#pragma once
#include <QtCore/qglobal.h>

// Classes the client program and the whiteboard library use carry this mark;
// everything else stays inside the library.
#if defined(QORBASEKITS_LIBRARY)
#define QORBASEKITS_EXPORT Q_DECL_EXPORT
#else
#define QORBASEKITS_EXPORT Q_DECL_IMPORT
#endif
