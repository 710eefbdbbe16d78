/*
 * Registers the compiled-in assets once, through a global function because Q_INIT_RESOURCE cannot
 * be used inside a namespace.
 */
#include "ui/Resources.h"

#include <QtCore/qglobal.h>

static void registerAssets() {
    Q_INIT_RESOURCE(assets);
}

namespace tunivox {
void initUiResources() {
    static const bool done = (registerAssets(), true);
    (void)done;
}
} // namespace tunivox
