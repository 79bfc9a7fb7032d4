/*
 * Builds signed approval lists for the command line's tests. It finds the committed key pair under
 * the vectors folder, writes the list's header, serial and expiry, and makes "file" lines from a
 * file's SHA-256 and length. It signs by running openssl through the shell, so CanSign should be
 * checked before WriteSignedList. MachineHasPolicy looks for keys under /etc/meterload. When
 * running as root, WithPrivateEtc wraps a command in a new mount namespace whose /etc is an
 * overlay that keeps writes in the test's folder, and WouldWriteEtc checks whether that overlay
 * can be made.
 */
#include "tests/cli/policy_files.h"

#include "platform/hex_text.h"
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace meterload::testing {

namespace {

// Set from a build-time macro; every key path in this file is joined onto it.
const std::string kVectors = METERLOAD_APPROVAL_VECTORS;

// Single quotes keep a path with spaces as one shell argument.
std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

}  // namespace

std::string TestPublicKey()
{
    return kVectors + "/public.pem";
}

std::string OtherPublicKey()
{
    return kVectors + "/other-public.pem";
}

bool CanSign()
{
    // std::system gives the shell's exit status, so 0 means openssl ran and exited cleanly; its
    // output is thrown away.
    return std::system("openssl version >/dev/null 2>&1") == 0;
}

void WriteSignedList(const std::string& listPath, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of this statement, so the whole text
    // is on disk before openssl reads it.
    std::ofstream(listPath, std::ios::binary) << text;
    const std::string command = "openssl dgst -sha256 -sign " + Quoted(kVectors + "/test-only-private-key.pem") +
                                " -out " + Quoted(listPath + ".sig") + " " + Quoted(listPath);
    // An ASSERT in a void helper returns only from this helper; the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string ListText(unsigned long long serial, const std::string& expires, const std::string& lines)
{
    // For example, ListText(7, E, L) gives the header line, then "serial 7", then "expires E",
    // then L unchanged, so L must carry its own line feeds.
    return "meterload-approved-list 1\nserial " + std::to_string(serial) + "\nexpires " + expires + "\n" + lines;
}

std::string FileLine(const std::string& path)
{
    // A file that cannot be opened reads as zero bytes, giving length 0.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto digest = BytesSha256(bytes.data(), bytes.size());
    // If BytesSha256 gives no digest, the hash field becomes "?", so the line still has three
    // fields; a 5-byte file gives "file HEX 5".
    return "file " + (digest ? HexText(digest->data(), digest->size()) : std::string("?")) + " " +
           std::to_string(bytes.size());
}

bool MachineHasPolicy()
{
    // The error_code overloads end the loop without throwing when the folder is missing or
    // unreadable, which gives false.
    std::error_code error;
    for (std::filesystem::directory_iterator it("/etc/meterload/keys", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".pem") {
            return true;
        }
    }
    return false;
}

std::vector<std::string> WithPrivateEtc(const std::vector<std::string>& command, const std::string& folder)
{
    // A run that is not root gets the command back unchanged.
    if (geteuid() != 0) {
        return command;
    }
    // The overlay's upper and work folders must exist before the mount names them.
    std::filesystem::create_directories(folder + "/etc");
    std::filesystem::create_directories(folder + "/etc-work");
    // Private propagation keeps the overlay inside the new namespace. The script gets "sh" as $0
    // and folder as $1; after mounting, shift drops the folder so "$@" is just the command, which
    // exec then runs in the shell's place.
    std::vector<std::string> isolated{
        "/usr/bin/unshare",
        "--mount",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "/usr/bin/mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1/etc,workdir=$1/etc-work\" /etc && shift && "
        "exec \"$@\"",
        "sh",
        folder};
    // The command's words come after folder, as $2 and on, until the shift.
    isolated.insert(isolated.end(), command.begin(), command.end());
    return isolated;
}

bool WouldWriteEtc(const std::string& folder)
{
    // Without root, /etc cannot be written, so there is nothing to guard.
    if (geteuid() != 0) {
        return false;
    }
    // Tries the same overlay in a throwaway namespace; the folder is pasted into the single-quoted
    // script.
    const std::string probe = "unshare --mount --propagation private sh -c 'mkdir -p \"" + folder + "/etc\" \"" +
                              folder + "/etc-work\" && mount -t overlay overlay -o \"lowerdir=/etc," +
                              "upperdir=" + folder + "/etc,workdir=" + folder + "/etc-work\" /etc' >/dev/null 2>&1";
    // A failed mount means a root run would have no private /etc and would write the real one.
    return std::system(probe.c_str()) != 0;
}

}  // namespace meterload::testing
