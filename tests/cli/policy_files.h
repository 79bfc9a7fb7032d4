// Signed lists of approved firmware for the command line's tests: written
// beside the firmware files and signed with the committed test-only key by
// openssl, as an administrator signs them.
#pragma once

#include <string>
#include <vector>

namespace meterload::testing {

// The committed test key pair (tests/firmware/approval_vectors) and a second
// public key that signed nothing here.
std::string TestPublicKey();
std::string OtherPublicKey();

// Whether openssl can be run to sign lists.
bool CanSign();

// Writes `text` to `listPath` and its DER signature to `listPath`.sig.
void WriteSignedList(const std::string& listPath, const std::string& text);

// The list's text: serial, expiry and one `file` line per entry
// (`lines`, each ending with a line feed).
std::string ListText(unsigned long long serial, const std::string& expires, const std::string& lines);

// "file SHA256 LENGTH" for the file at `path`, as a list approves it.
std::string FileLine(const std::string& path);

// Whether this machine's own /etc/meterload holds a key, which would set the
// tests' options aside.
bool MachineHasPolicy();

// `command` run with a private view of /etc: an overlay whose changes go to
// `folder` (its etc/ holds them; /etc/meterload is folder/etc/meterload), so
// that a test can give the program a machine policy of its own, and what the
// program writes there as root (the accepted serial) stays in the test's
// folder. Empty when that cannot be done here (not root, or no mount
// namespace); a run as another user cannot write /etc and needs none.
std::vector<std::string> WithPrivateEtc(const std::vector<std::string>& command, const std::string& folder);

// Whether a run would write this machine's real /etc: as root, without a
// private view of it.
bool WouldWriteEtc(const std::string& folder);

}  // namespace meterload::testing
