#include "ui/shell/instance.h"

#include <chrono>
#include <iostream>

#include <QByteArray>
#include <QCryptographicHash>
#include <QMetaObject>

#include "core/base/paths.h"
#include "platform/local_call.h"
#include "platform/one_program.h"

namespace instance {

namespace {

const QByteArray kAsk = "come forward\n";
const QByteArray kAnswer = "ok\n";

// Where the line's socket lives: a folder of the data folder's that only this user may enter.
QString line_folder(const QString& data) {
    return paths::join(paths::absolute(data), QStringLiteral("velmora-library.calls"));
}

}  // namespace

QString server_name(const QString& data) {
    // A digest of the folder keeps the name short and free of separators on every system.
    const QByteArray folder = paths::fold(paths::absolute(data)).toUtf8();
    return QStringLiteral("VelmoraLibrary-") +
           QString::fromLatin1(
               QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24));
}

Listener::Listener(const QString& data, QObject* parent) : QObject(parent) {
    // This user's only, at an address no other user can take; whoever answers, the data
    // folder's lock alone decides which start uses the folder. The call arrives on the line's own
    // thread and reaches the UI thread queued, with this object as context, so none is delivered
    // once it is gone.
    line_ = std::make_unique<platform::LocalListener>(
        line_folder(data), server_name(data), kAsk, kAnswer, [this] {
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT come_forward(); }, Qt::QueuedConnection);
        });
    if (!line_->listening())
        std::cerr << "Later starts can't reach this window: " << line_->error().toStdString()
                  << std::endl;
}

// The line's thread is joined before the object it posts to goes.
Listener::~Listener() { line_.reset(); }

bool Listener::listening() const { return line_->listening(); }

bool ask_first(const QString& data, int wait_ms) {
    platform::allow_other_to_come_forward();
    // The first start may not listen yet: it takes the lock before it opens its line.
    return platform::local_call(line_folder(data), server_name(data), kAsk,
                                std::chrono::milliseconds(wait_ms)) == kAnswer;
}

}  // namespace instance
