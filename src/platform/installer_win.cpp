/*
 * Checks an installer's signature with WinVerifyTrust and starts programs with CreateProcessW. The
 * check has two stages: the system first judges the signature and its chain, then the signer's
 * name is read from the state that call left open and compared with the publisher. Starting a
 * program joins the separately quoted arguments into the single command line Windows takes.
 */
#include "platform/installer.h"

#include "platform/win32.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

namespace platform {
namespace {

// One argument quoted by the rules the C runtime uses to split a command line.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument must still get quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        unsigned backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        // A literal quote needs its preceding backslashes doubled plus one to escape it: one
        // backslash and a quote become three backslashes and a quote.
        if (*it == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(*it);
        } else {
            // Backslashes before any other character are literal and stay as they are, as in
            // C:\dir.
            out.append(backslashes, L'\\');
            out.push_back(*it);
        }
    }
    out.push_back(L'"');
    return out;
}

std::wstring wide_string(const QString& s) { return s.toStdWString(); }

class WinVerifyTrustCheck : public SignatureCheck {
public:
    bool verify(const QString& path, const QString& publisher, QString& why) const override {
        const std::wstring file = wide_string(path);
        WINTRUST_FILE_INFO file_info{};
        file_info.cbStruct = sizeof file_info;
        file_info.pcwszFilePath = file.c_str();
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file_info;
        // VERIFY keeps the provider's state open in hWVTStateData, which the name check below
        // reads.
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
        bool ok = status == ERROR_SUCCESS;
        if (!ok) why = QStringLiteral("The installer's signature is not valid.");
        if (ok) {
            // The signer's name must be the expected publisher's.
            ok = false;
            CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
            CRYPT_PROVIDER_SGNR* signer =
                provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
            CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
            if (cert && cert->pCert) {
                wchar_t name[512] = {};
                CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                                   512);
                // The whole name must match, letter case included. An empty publisher is refused,
                // since it would equal a name that could not be read.
                ok = QString::fromWCharArray(name) == publisher && !publisher.isEmpty();
            }
            if (!ok) why = QStringLiteral("The installer is not signed by %1.").arg(publisher);
        }
        // Runs on success and failure alike to free the state. It has to come after the name
        // check, because signer and certificate belong to that state.
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
        return ok;
    }
};

}  // namespace

std::unique_ptr<SignatureCheck> system_signature_check() {
    return std::make_unique<WinVerifyTrustCheck>();
}

int start_detached(const QString& program, const QStringList& arguments) {
    std::wstring line = quoted(wide_string(program));
    for (const QString& a : arguments) line += L" " + quoted(wide_string(a));
    // Passed apart from the line, so Windows need not work out from the text where the program's
    // name ends.
    const std::wstring app = wide_string(program);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, no inherited handles.
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
        return win32::errno_of(GetLastError());
    // Closing the handles doesn't end the process; it only gives up this side's hold on it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

}  // namespace platform
