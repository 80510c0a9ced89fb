#include "ui/style.h"

namespace style {

QString col(const QString& h) { return h; }

QColor glass(const QString& h, double a) {
    static_cast<void>(a);  // no skin is active until the skins are built
    return QColor(col(h));
}

}  // namespace style
