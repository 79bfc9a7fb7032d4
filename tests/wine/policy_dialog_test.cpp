// The dialog under the machine's approved-firmware policy: with a trusted
// key in ProgramData\MeterLoad, a package that the signed list does not
// approve is refused in a message box that names why, and not one byte of it
// reaches the simulated instrument.
#include "tests/wine/app_fixture.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <filesystem>
#include <string>

namespace meterload::wine {
namespace {

namespace fs = std::filesystem;

// The committed test list (signed by the test key) approves none of the
// files these tests make.
const std::string kVectors = METERLOAD_APPROVAL_VECTORS;

// Puts the test key and list into the prefix's policy folder for one test,
// and takes them away again: the other tests run without a policy.
class PolicyDialog : public MeterLoadApp {
protected:
    void SetUp() override {
        wchar_t* programData = nullptr;
        ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData), S_OK);
        folder_ = fs::path(programData) / L"MeterLoad";
        CoTaskMemFree(programData);
        fs::create_directories(folder_ / L"keys");
        const fs::path vectors(Wide(WindowsPath(kVectors)));
        fs::copy_file(vectors / L"public.pem", folder_ / L"keys" / L"test.pem",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(vectors / L"list.txt", folder_ / L"approved.list",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(vectors / L"list.txt.sig", folder_ / L"approved.list.sig",
                      fs::copy_options::overwrite_existing);
    }
    void TearDown() override {
        std::error_code ignored;
        for (const wchar_t* name :
             {L"keys\\test.pem", L"approved.list", L"approved.list.sig", L"accepted-serial"}) {
            fs::remove(folder_ / name, ignored);
        }
    }

    // Chooses a file the list does not approve and expects the refusal box;
    // then neither the switch to update mode nor any image may have reached
    // the instrument.
    void ExpectRefusedInABox(const std::string& name, const Bytes& bytes,
                             const std::string& picture) {
        StartWithInstrument();
        SelectFile(app_.WriteRunFile(name, bytes));

        const HWND box = app_.WaitForDialog("MeterLoad firmware", kUpdateTimeout);
        ASSERT_NE(box, nullptr) << "no refusal box; log: " << app_.LogText();
        const std::string text = app_.BoxText(box);
        EXPECT_NE(text.find("This file is not on the approved list"), std::string::npos) << text;
        EXPECT_NE(text.find("nothing was sent to the ZQ6140"), std::string::npos) << text;
        EXPECT_FALSE(app_.Screenshot(box, picture).empty()) << "no good picture of the box";
        app_.Press(box, IDOK);

        EXPECT_TRUE(app_.Events("image").empty()) << "an image reached the instrument";
        for (const std::string& written : WrittenData()) {
            EXPECT_NE(written, Hex("system:update\n"))
                << "the instrument was switched into update mode";
        }
    }

    fs::path folder_;
};

TEST_F(PolicyDialog, APackageNotOnTheListIsRefusedInABoxAndNothingIsSent) {
    ExpectRefusedInABox("fw.pak",
                        Package(SingleImage("02.06", 0, ImageBody(700, 5)), {ImageBody(500, 9)}),
                        "policy_refusal_box");
}

TEST_F(PolicyDialog, AnImageNotOnTheListIsRefusedInABoxBeforeUpdateMode) {
    ExpectRefusedInABox("fw.bin", SingleImage("02.06", 0, ImageBody(700, 5)),
                        "policy_refusal_box_image");
}

}  // namespace
}  // namespace meterload::wine
