#include "app/AppIcon.h"

// The resources live in a static library: referencing their initialiser keeps them linked in.
static void InitAppResources() {
    Q_INIT_RESOURCE(KorvelUpdater);
}

namespace korvel {

QIcon ApplicationIcon() {
    static const bool initialised = (InitAppResources(), true);
    (void)initialised;
    QIcon icon;
    for (int size : {48, 32, 16}) {
        icon.addFile(QStringLiteral(":/korvel/app-icon-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace korvel
