#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Starting a downloaded installer, and the system's check of its code signature.
namespace platform {

// Whether a file carries a valid code signature of the expected publisher.
class SignatureCheck {
public:
    virtual ~SignatureCheck() = default;
    // True when `path` is signed, the signature chains to a trusted root and the signer's name
    // is `publisher`; otherwise false with the reason in `why`.
    virtual bool verify(const QString& path, const QString& publisher, QString& why) const = 0;
};

// The system's own check: WinVerifyTrust on Windows. Systems without one refuse every file
// (nothing unchecked is ever started).
std::unique_ptr<SignatureCheck> system_signature_check();

// Starts `program` with `arguments` (each one argument, no shell) as an independent process
// detached from this one, and returns at once. 0 or an errno-style cause.
int start_detached(const QString& program, const QStringList& arguments);

}  // namespace platform
