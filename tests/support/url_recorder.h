#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace testsupport {

// Takes the addresses the program opens through the desktop services instead of the desktop:
// install it with QDesktopServices::setUrlHandler(scheme, &recorder, "open").
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace testsupport
