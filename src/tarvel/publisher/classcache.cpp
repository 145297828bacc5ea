// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "classcache_p.h"

#if QT_CONFIG(library) && defined(Q_OS_UNIX)
#    include <dlfcn.h>
#endif

// Tells meta-objects that lie in a loaded binary from others by asking dladdr(); builds without
// that lookup count every one as compiled.
QT_BEGIN_NAMESPACE

bool QTarvelClassCache::isCompiled(const QMetaObject *metaObject)
{
#if QT_CONFIG(library) && defined(Q_OS_UNIX)
    Dl_info binary;
    return dladdr(metaObject, &binary) != 0;
#else
    Q_UNUSED(metaObject);
    return true;
#endif
}

QT_END_NAMESPACE
