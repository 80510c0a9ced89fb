/*
 * Builds the Tag editor's captions and status lines from counts, flags and times, without keeping
 * state. A count or time of zero drops its part of the text.
 */
#include "ui/tools/tag/texts.h"

#include <QDateTime>
#include <QLocale>

namespace tag_page {

QString go_text(std::int64_t n) {
    return n > 0 ? QStringLiteral("Use the file names for ") + plural(n, QStringLiteral("file"))
                 : QStringLiteral("Use the file names");
}

QString save_text(int edits) {
    return edits > 0 ? QStringLiteral("Save my edits (%1)").arg(edits)
                     : QStringLiteral("Save my edits");
}

QString check_text(bool partial, double checked_at) {
    // Tested first because a check stopped partway may carry a time as well.
    if (partial) return QStringLiteral("Continue checking");
    if (checked_at != 0) return QStringLiteral("Check again");
    return QStringLiteral("Find empty or wrong tags");
}

QString check_time(double at) {
    // `at` is in seconds with a fraction, while Qt takes milliseconds: 12.5 becomes 12500.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000.0));
    // The C locale keeps the month names English whatever the system language is.
    return QLocale::c().toString(t.toLocalTime(), QStringLiteral("MMM dd, hh:mm AP"));
}

QString restored_text(std::int64_t rows, double checked_at, std::int64_t edits, bool partial) {
    QString text = QStringLiteral("Picked up where you left off: ") + numbers::thousands(rows) +
                   QStringLiteral(" files");
    if (checked_at != 0) text += QStringLiteral(" from the check on ") + check_time(checked_at);
    if (edits > 0) text += QStringLiteral(", ") + plural(edits, QStringLiteral("unsaved edit"));
    text += partial ? QStringLiteral(
                          ". The check was stopped partway: \u201cContinue checking\u201d carries "
                          "on.")
                    : QStringLiteral(".");
    return text;
}

}  // namespace tag_page
