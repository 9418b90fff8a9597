/*
 * Reads, writes and deletes generic credentials in the Windows Credential Manager, widening text
 * on the way in and narrowing it on the way out. A missing entry is an ordinary result when
 * reading or removing, while other failures leave through one helper as an exception that carries
 * the system's error text.
 */
#include "platform/credential_store.h"

#include <vector>

#include "platform/windows/windows_text.h"

// After windows.h, which it needs.
#include <wincred.h>

namespace wendral::platform {

namespace {

struct CredentialFree {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

// The error code is taken before the message is built, since string work or another system call
// could replace it.
[[noreturn]] void fail(const char* action) {
  const DWORD code = GetLastError();
  throw CredentialStoreError(std::string(action) + ": " + windows::error_text(code));
}

}  // namespace

std::optional<Credential> WindowsCredentialStore::read(std::string_view target) {
  const std::wstring wide_target = windows::widen(target);
  CREDENTIALW* found = nullptr;
  if (!CredReadW(wide_target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    if (GetLastError() == ERROR_NOT_FOUND) return std::nullopt;
    fail("The credential could not be read");
  }
  // CredReadW returns one allocated block that the string and blob pointers point into, so it may
  // be freed only after the fields are copied. Owning it here also frees it when a copy throws.
  const std::unique_ptr<CREDENTIALW, CredentialFree> owned(found);
  Credential credential;
  credential.target = std::string(target);
  if (found->UserName != nullptr) credential.user_name = windows::narrow(found->UserName);
  if (found->Comment != nullptr) credential.comment = windows::narrow(found->Comment);
  if (found->CredentialBlob != nullptr) {
    // The blob is counted bytes without a terminator, so its length comes from CredentialBlobSize
    // and embedded zeros survive.
    credential.secret.assign(reinterpret_cast<const char*>(found->CredentialBlob),
                             found->CredentialBlobSize);
  }
  return credential;
}

void WindowsCredentialStore::write(const Credential& credential) {
  std::wstring target = windows::widen(credential.target);
  std::wstring user_name = windows::widen(credential.user_name);
  std::wstring comment = windows::widen(credential.comment);
  std::vector<BYTE> secret(credential.secret.begin(), credential.secret.end());
  CREDENTIALW entry{};
  entry.Type = CRED_TYPE_GENERIC;
  entry.TargetName = target.data();
  entry.UserName = user_name.data();
  entry.Comment = comment.empty() ? nullptr : comment.data();
  entry.CredentialBlob = secret.empty() ? nullptr : secret.data();
  entry.CredentialBlobSize = static_cast<DWORD>(secret.size());
  entry.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const BOOL written = CredWriteW(&entry, 0);
  // The temporary copy is wiped before the result is checked, so both the normal return and the
  // exception leave no secret in this buffer.
  SecureZeroMemory(secret.data(), secret.size());
  if (!written) fail("The credential could not be written");
}

bool WindowsCredentialStore::remove(std::string_view target) {
  const std::wstring wide_target = windows::widen(target);
  if (CredDeleteW(wide_target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
  if (GetLastError() == ERROR_NOT_FOUND) return false;
  fail("The credential could not be removed");
}

std::string WindowsCredentialStore::backend_name() const {
  return std::string(CREDENTIAL_MANAGER_BACKEND);
}

std::string WindowsCredentialStore::status_text() const {
  return "Credentials are kept in the Windows Credential Manager.";
}

}  // namespace wendral::platform
