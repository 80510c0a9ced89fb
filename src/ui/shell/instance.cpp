#include "ui/shell/instance.h"

#include <algorithm>
#include <iostream>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include "core/base/paths.h"
#include "platform/one_program.h"

namespace instance {

namespace {

const QByteArray kAsk = "come forward\n";
const QByteArray kAnswer = "ok\n";
constexpr qint64 kMaxLine = 64;  // a caller that says more is not one of ours

}  // namespace

QString server_name(const QString& data) {
    // A digest of the folder keeps the name short and free of separators on every system.
    const QByteArray folder = paths::fold(paths::absolute(data)).toUtf8();
    return QStringLiteral("VelmoraLibrary-") +
           QString::fromLatin1(
               QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24));
}

Listener::Listener(const QString& data, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    const QString name = server_name(data);
    // This user's only where the system can say so (a named pipe on Windows); on Linux the
    // name lives in the abstract namespace, which leaves no file behind a killed run. Whoever
    // answers, the data folder's lock alone decides which start uses the folder.
    server_->setSocketOptions(QLocalServer::UserAccessOption |
                              QLocalServer::AbstractNamespaceOption);
    // The caller holds the data folder's lock, so a socket of this name is a killed run's.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        std::cerr << "Later starts can't reach this window: "
                  << server_->errorString().toStdString() << std::endl;
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { take_calls(); });
}

Listener::~Listener() = default;

bool Listener::listening() const { return server_->isListening(); }

void Listener::take_calls() {
    while (QLocalSocket* call = server_->nextPendingConnection()) {
        connect(call, &QLocalSocket::disconnected, call, &QObject::deleteLater);
        connect(call, &QLocalSocket::readyRead, this, [this, call] { answer(call); });
        answer(call);  // a line that came with the connection
    }
}

void Listener::answer(QLocalSocket* call) {
    if (!call->canReadLine()) {
        if (call->bytesAvailable() > kMaxLine) call->abort();
        return;
    }
    const QByteArray line = call->readLine(kMaxLine + 1);
    if (line == kAsk) {
        call->write(kAnswer);
        call->flush();
        Q_EMIT come_forward();
    }
    call->disconnectFromServer();
}

bool ask_first(const QString& data, int wait_ms) {
    platform::allow_other_to_come_forward();
    const QString name = server_name(data);
    const QDeadlineTimer deadline(wait_ms);
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    // The first start may not listen yet: it takes the lock before it opens its line.
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(
                static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired()) return false;
        socket.abort();
        QThread::msleep(100);
    }
    socket.write(kAsk);
    if (!socket.waitForBytesWritten(
            static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(
                                         std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return socket.readLine(kMaxLine) == kAnswer;
}

}  // namespace instance
