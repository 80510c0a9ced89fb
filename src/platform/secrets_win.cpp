/*
 * Turns a secret into text that carries its own encrypted bytes, and back again through the Data
 * Protection API. The folder and the name play no part here, so storing the same name twice gives
 * two independent references, and dropping the settings text is what forgets a secret.
 */
#include "platform/secrets.h"

#include <QByteArray>

#include <cstring>
#include <stdexcept>

#include "platform/win32.h"

#include <dpapi.h>

namespace platform {
namespace {

constexpr const char* kPrefix = "dpapi:";

}  // namespace

// The protected bytes (current-user scope) are the reference itself, in base64; nothing is
// written to disk here.
QString SecretStore::put(const QString&, const QByteArray& secret) const {
    DATA_BLOB in{static_cast<DWORD>(secret.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(secret.constData()))};
    DATA_BLOB out{0, nullptr};
    // With the UI forbidden the call fails rather than showing a prompt. On success the system
    // allocates the output, which must go back through LocalFree once copied.
    if (!CryptProtectData(&in, L"Velmora Library", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw std::runtime_error("the system could not protect the secret");
    const QByteArray bytes(reinterpret_cast<const char*>(out.pbData), int(out.cbData));
    LocalFree(out.pbData);
    return QString::fromLatin1(kPrefix) + QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> SecretStore::get(const QString& reference) const {
    if (!reference.startsWith(QLatin1String(kPrefix))) return std::nullopt;
    QByteArray bytes = QByteArray::fromBase64(reference.mid(int(std::strlen(kPrefix))).toLatin1());
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB out{0, nullptr};
    // Fails for damaged bytes or those protected for another user, which the caller sees as a
    // missing secret.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return std::nullopt;
    QByteArray secret(reinterpret_cast<const char*>(out.pbData), int(out.cbData));
    // Wipes the plain secret before its memory returns to the heap; the returned copy is the
    // caller's to guard.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return secret;
}

void SecretStore::remove(const QString&) const {}

bool SecretStore::is_reference(const QString& text) {
    return text.startsWith(QLatin1String(kPrefix));
}

}  // namespace platform
