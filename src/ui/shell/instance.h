#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace platform {
class LocalListener;
}

// One program per data folder, as the user sees it: the start that holds the data folder's lock
// listens for later starts, and a later start asks it to bring its window forward and ends.
// The conversation is one line each way over a local socket in the data folder's
// "velmora-library.calls" folder, which only this user may enter (a named pipe on Windows), and
// only between starts of one user. It only rings a bell: the data folder's lock alone decides
// which start may use the folder.
namespace instance {

// The name the holder of the data folder `data` listens under: the same for every spelling of
// the folder that the system takes as one.
QString server_name(const QString& data);

// Listens for later starts on the data folder `data`; emits `come_forward` on the UI thread for
// each that asks. Make it only while holding the folder's lock: a name left behind by a killed
// run is taken over. A failure to listen is written to the log and leaves later starts unheard.
class Listener : public QObject {
    Q_OBJECT
public:
    explicit Listener(const QString& data, QObject* parent = nullptr);
    ~Listener() override;

    bool listening() const;

Q_SIGNALS:
    void come_forward();

private:
    std::unique_ptr<platform::LocalListener> line_;
};

// Asks the start that holds the data folder `data` to bring its window forward. Returns true
// when it answered within `wait_ms`; it answers from a thread of its own, and one still busy
// starting up brings its window forward once it is up. Blocks the calling thread; reads and
// writes nothing in the data folder.
bool ask_first(const QString& data, int wait_ms = 10000);

}  // namespace instance
