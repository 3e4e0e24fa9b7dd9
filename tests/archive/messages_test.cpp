// The message table and the two reporting paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/messages.hpp"

namespace varno {
namespace {

// One row of the table: a code and the exact text messageText must give for it, spelling and case
// included.
struct CodeText {
    int code;
    const char* text;
};

// Each value given to INSTANTIATE_TEST_SUITE_P below runs CodeGivesItsExactText once.
class MessageTextTest : public testing::TestWithParam<CodeText> {};

TEST_P(MessageTextTest, CodeGivesItsExactText) {
    EXPECT_EQ(messageText(GetParam().code), GetParam().text);
}

// Both bands, both ends of each, and the texts whose odd spelling users have seen for years.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageTextTest,
    testing::Values(CodeText{25102, "File is read-only"}, CodeText{25108, "Bad file header"},
                    CodeText{25114, "Error writing to file"}, CodeText{25118, "File fails CRC check"},
                    CodeText{25121, "Invalid directory... defaulting to current"},
                    CodeText{25132, "File not found"},
                    CodeText{25135, "Error reading file or unexpected end of file"},
                    CodeText{25139, "Invalid or unsupported archive type for this operation"},
                    CodeText{25140, "Invalid file name"}, CodeText{25145, "Inconsistant local header"},
                    CodeText{25157, "No central header. File may be corrupt"},
                    CodeText{25181, "Open paran, but no close paran"},
                    CodeText{25194, "Error getting SHGetSpecialFolderLocation"},
                    CodeText{25197, "Stream read/write error"}, CodeText{25350, "Requires Win32 api"},
                    CodeText{25351, "Operation requires updated version of VevAR"},
                    CodeText{25901, "Extraction of this cabinet requires first disk of set"},
                    CodeText{25904, "Cabinet does not belong with this set"},
                    CodeText{26517, "Invalid password"}, CodeText{26522, "Password failed"},
                    CodeText{26900, "Skipped File"}, CodeText{26999, "Nothing to do"}));

// Each code sits beside a listed code, in a gap inside a band, or at zero. For example, 25101 lies
// just below 25102, 25122 lies in the gap between 25121 and 25132, and 27000 lies just past 26999.
// All of them must give an empty text.
TEST(MessageText, CodesOutsideTheTableHaveNoText) {
    for (int code : {0, 25101, 25122, 25349, 25905, 26516, 27000}) EXPECT_TRUE(messageText(code).empty()) << code;
}

// Records one OnError call. The sender's address is kept so the test can check the component
// passes itself rather than a copy.
struct ErrorCall {
    TZipCommon* sender;
    std::string fn, volumeId;
    int code;
};

class ReportingTest : public testing::Test {
protected:
    void SetUp() override {
        // The handler is installed before every test and appends each call to calls in the order
        // the calls arrive.
        component.OnError = [this](TZipCommon& sender, const std::string& fn, const std::string& volumeId, int code) {
            calls.push_back({&sender, fn, volumeId, code});
        };
    }
    TZipCommon component;
    std::vector<ErrorCall> calls;
};

// ReportError strips the folders from the name it passes on: backslash paths lose everything up to
// the last backslash, and "C:SETUP.ZIP" loses its drive prefix. An empty name stays empty, while
// the volume id and code pass through unchanged.
TEST_F(ReportingTest, ReportErrorPassesTheFileNamePartOnlyAndReturns) {
    ReportError(component, "\\home\\u\\arc\\BACKUP.ARJ", "3", 25118);
    ReportError(component, "C:SETUP.ZIP", "0", 26999);
    ReportError(component, "", "0", 25140);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].sender, &component);
    EXPECT_EQ(calls[0].fn, "BACKUP.ARJ");
    EXPECT_EQ(calls[0].volumeId, "3");
    EXPECT_EQ(calls[0].code, 25118);
    EXPECT_EQ(calls[1].fn, "SETUP.ZIP");
    EXPECT_EQ(calls[2].fn, "");
    EXPECT_EQ(calls[2].volumeId, "0");
}

// The report reaches OnError before the throw, so calls holds exactly one entry once the exception
// is caught. The exception carries both the table text and the code.
TEST_F(ReportingTest, RaiseErrorReportsThenThrowsERaiseWithTheText) {
    try {
        RaiseError(component, "\\a\\b\\disk.cab", 25904, "DISK2");
        FAIL() << "RaiseError returned";
    } catch (const E_RAISE& e) {
        EXPECT_STREQ(e.what(), "Cabinet does not belong with this set");
        EXPECT_EQ(e.code(), 25904);
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fn, "disk.cab");
    EXPECT_EQ(calls[0].volumeId, "DISK2");
    EXPECT_EQ(calls[0].code, 25904);
}

// When no volume id argument is given, the reported volume id is "0".
TEST_F(ReportingTest, RaiseErrorDefaultsTheVolumeIdToZero) {
    EXPECT_THROW(RaiseError(component, "x.zip", 25139), E_RAISE);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].volumeId, "0");
}

// There is no OnError handler and the third hook field is false. Reports then vanish without
// reaching the notification hook, but RaiseError still throws.
TEST(Reporting, WithoutAHandlerErrorsAreSilent) {
    TZipCommon component;
    std::vector<std::string> notes;
    component.setProgramHooks({{}, [&](const std::string& t) { notes.push_back(t); }, false});
    EXPECT_NO_THROW(ReportError(component, "a.zip", "0", 25118));
    EXPECT_THROW(RaiseError(component, "a.zip", 25134), E_RAISE);
    EXPECT_TRUE(notes.empty());
}

// With the third hook field true, OnError is bypassed. The notification gets the full path as
// given, a carriage return, then the message text with a period added.
TEST(Reporting, WhileDesigningErrorsGoToTheNotificationNotOnError) {
    TZipCommon component;
    int onErrorCalls = 0;
    component.OnError = [&](TZipCommon&, const std::string&, const std::string&, int) { ++onErrorCalls; };
    std::vector<std::string> notes;
    component.setProgramHooks({{}, [&](const std::string& t) { notes.push_back(t); }, true});
    ReportError(component, "\\d\\a.zip", "0", 25118);
    EXPECT_THROW(RaiseError(component, "\\d\\b.zip", 25140), E_RAISE);
    EXPECT_EQ(onErrorCalls, 0);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "\\d\\a.zip\rFile fails CRC check.");
    EXPECT_EQ(notes[1], "\\d\\b.zip\rInvalid file name.");
}

TEST(Reporting, ARaisingHandlerStopsTheReport) {
    // A handler may end the run itself by raising; the exception leaves ReportError as is.
    TZipCommon component;
    component.OnError = [](TZipCommon&, const std::string&, const std::string&, int code) { throw E_RAISE(code); };
    EXPECT_THROW(ReportError(component, "a.zip", "0", 26517), E_RAISE);
}

} // namespace
} // namespace varno
