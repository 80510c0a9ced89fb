#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Secrets of the current user (the Studio account key), kept protected by the system: on
// Windows the per-user Data Protection API (the protected bytes are the reference itself); on
// other systems a file in `folder` readable by the user alone (mode 0600 from its creation),
// the reference naming that file. The settings hold only the reference. Any thread.
namespace platform {

class SecretStore {
public:
    explicit SecretStore(QString folder) : folder_(std::move(folder)) {}

    // Protects `secret` under `name` (letters, digits, "-" and "_") and returns the reference
    // to keep. Throws std::runtime_error when it cannot.
    QString put(const QString& name, const QByteArray& secret) const;
    // The secret behind a reference; nothing when it is gone or cannot be unprotected.
    std::optional<QByteArray> get(const QString& reference) const;
    // Forgets the secret behind a reference (quietly when it is gone).
    void remove(const QString& reference) const;
    // Whether a settings text is a reference of this store (as opposed to a plain secret).
    static bool is_reference(const QString& text);

private:
    QString folder_;
};

}  // namespace platform
